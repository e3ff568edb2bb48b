#pragma once
// One icon made of several pictures: each entry from the picture that suits its size best.

#include <cstddef>
#include <string>
#include <vector>

#include "AlphaStretch.h"
#include "IconRequest.h"

namespace morvane {

// An entry of a combined icon and the size of the picture it came from (an icon file's
// entry counts as a picture of its own size), for scaling a cursor's hot spot.
struct TCombinedEntry {
  TRgbaImage Image;
  TStretchSize SourceSize;
};

// The entries of one icon of the pictures, for the request's format (its sizes, its
// transparency, fit and PNG threshold).
//
// With sizes, each size takes the best of the pictures: a raster picture of exactly that
// size, as it is; else an icon file's entry of exactly that size, as it is; else a vector
// picture drawn at that size; else the smallest raster picture (or icon entry) larger than
// the size in both directions, stretched down; else the largest, stretched up. Of equal
// candidates the one given first serves.
//
// Without sizes, each picture gives one entry at its own size (an icon file one per size
// it holds), in the order given; a picture with a side outside 1 to 256, or two entries
// of one size, are refused naming the files.
//
// failedAt is set to the index of the picture being read when an error leaves.
std::vector<TCombinedEntry> CombinedIconEntries(const std::vector<std::string>& files, const TIconRequest& request,
                                                std::size_t& failedAt);

}  // namespace morvane

#pragma once
// The open dialog. It shows its question through a file chooser that can be replaced
// (tests put in one that answers at once); the standard chooser is Qt's file dialog.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class TForm;

enum TOpenOption : std::uint32_t {
  ofHideReadOnly = 1u << 0,
  ofAllowMultiSelect = 1u << 1,
  ofEnableSizing = 1u << 2,
  ofFileMustExist = 1u << 3,
};
using TOpenOptions = std::uint32_t;

// One entry of a filter: the text shown and its patterns ("*.BMP").
struct TFilterEntry {
  std::string Description;
  std::vector<std::string> Patterns;
  friend bool operator==(const TFilterEntry&, const TFilterEntry&) = default;
};

// Splits a filter string "Description|*.A;*.B|Description|*.C|" into its entries; a
// description without patterns (the trailing "|") is left out.
std::vector<TFilterEntry> ParseFilter(const std::string& filter);
// The entries as Qt's name filters, "Description (*.A *.B)".
std::vector<std::string> NameFilters(const std::vector<TFilterEntry>& entries);

class TOpenDialog;

// Asks the user for files. Answers the picked names, the first being the dialog's file
// name, or nothing when the user cancelled.
class IFileChooser {
public:
  virtual ~IFileChooser() = default;
  virtual std::optional<std::vector<std::string>> Choose(const TOpenDialog& dialog) = 0;
};

// Qt's own file dialog (the same everywhere): multi-select when allowed, the filter's
// entries with the first selected, sizable, and a typed name that does not exist
// accepted unless ofFileMustExist is set.
class TQtFileChooser : public IFileChooser {
public:
  std::optional<std::vector<std::string>> Choose(const TOpenDialog& dialog) override;
};

// Asks the user for a folder (Qt's own dialog), starting in start; nothing when cancelled.
std::optional<std::string> ChooseFolder(TForm* owner, const std::string& title, const std::string& start);

class TOpenDialog {
public:
  explicit TOpenDialog(TForm* owner);
  ~TOpenDialog();

  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& filter) { FFilter = filter; }
  // 1-based, as the filter entries are counted; 1 is the first.
  int FilterIndex() const { return FFilterIndex; }
  void SetFilterIndex(int index) { FFilterIndex = index; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions options) { FOptions = options; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& title) { FTitle = title; }
  TForm* Owner() const { return FOwner; }

  // Shows the dialog; true when the user picked something.
  bool Execute();
  // The (first) picked name, and all picked names.
  const std::string& FileName() const { return FFileName; }
  const std::vector<std::string>& Files() const { return FFiles; }

  // Replaces the chooser (nullptr restores Qt's).
  void SetChooser(std::unique_ptr<IFileChooser> chooser);

private:
  TForm* FOwner;
  std::string FFilter;
  int FFilterIndex = 1;
  TOpenOptions FOptions = ofHideReadOnly | ofEnableSizing;
  std::string FTitle;
  std::string FFileName;
  std::vector<std::string> FFiles;
  std::unique_ptr<IFileChooser> FChooser;
};

}  // namespace morvane

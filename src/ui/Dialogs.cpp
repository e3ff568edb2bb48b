/*
 * Turns a filter string into Qt name filters and runs Qt's file dialogs to ask for files or a
 * folder. TOpenDialog holds both the question and the last answer: Execute passes the dialog
 * itself to its chooser, which reads options, title, filter and previous file name from it and
 * hands back the picked names. A cancelled or empty choice travels as nullopt, and Execute then
 * leaves the earlier answer in place.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include "Application.h"
#include "Controls.h"
#include "QtText.h"

namespace morvane {

namespace {

// Keeps empty parts, so n separators give n + 1 parts: "A|*.X|" gives "A", "*.X" and "". An empty
// text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Qt's file dialog in the multi-select mode, which also takes typed names of files that
// do not exist (Qt's own check refuses them there).
class TFileDialog : public QFileDialog {
public:
  TFileDialog(QWidget* parent, bool allowMissing) : QFileDialog(parent), FAllowMissing(allowMissing) {
    QObject::connect(this, &QFileDialog::filesSelected, this,
                     [this](const QStringList& files) { FChosen = files; });
  }
  const QStringList& Chosen() const { return FChosen; }

  // Qt emits filesSelected from its own accept, which the branch for missing names bypasses; that
  // branch therefore fills FChosen itself before closing the dialog. A selection with a folder in
  // it is left to Qt, even when another name is missing.
  void accept() override {
    const QStringList files = selectedFiles();
    if (FAllowMissing && !files.isEmpty()) {
      bool missing = false, folder = false;
      for (const QString& name : files) {
        const QFileInfo info(name);
        if (info.isDir()) folder = true;
        else if (!info.exists()) missing = true;
      }
      if (missing && !folder) {
        FChosen = files;
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }

private:
  bool FAllowMissing;
  QStringList FChosen;
};

}  // namespace

std::vector<TFilterEntry> ParseFilter(const std::string& filter) {
  std::vector<TFilterEntry> entries;
  const std::vector<std::string> parts = Split(filter, '|');
  // Takes description and patterns in pairs; an unpaired last part is ignored. With three parts, i
  // = 0 is read and i = 2 ends the loop, as 3 < 3 is false.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFilterEntry entry;
    entry.Description = parts[i];
    for (const std::string& pattern : Split(parts[i + 1], ';'))
      if (!pattern.empty()) entry.Patterns.push_back(pattern);
    // Dropped entries are not counted by the filter index, which applies to the list returned
    // here.
    if (!entry.Patterns.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> NameFilters(const std::vector<TFilterEntry>& entries) {
  std::vector<std::string> filters;
  for (const TFilterEntry& entry : entries) {
    std::string patterns;
    for (const std::string& p : entry.Patterns) patterns += (patterns.empty() ? "" : " ") + p;
    filters.push_back(entry.Description + " (" + patterns + ")");
  }
  return filters;
}

std::optional<std::vector<std::string>> TQtFileChooser::Choose(const TOpenDialog& dialog) {
  const TOpenOptions options = dialog.Options();
  const bool multi = options & ofAllowMultiSelect;
  const bool mustExist = options & ofFileMustExist;
  QWidget* parent = dialog.Owner() ? dialog.Owner()->Handle() : nullptr;
  TFileDialog box(parent, multi && !mustExist);
  // Qt's own dialog everywhere: filters match regardless of letter case, as the
  // upper-case patterns need, and typed names behave the same on every desktop.
  box.setOption(QFileDialog::DontUseNativeDialog, true);
  box.setOption(QFileDialog::HideNameFilterDetails, true);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode(multi ? QFileDialog::ExistingFiles
                        : (mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
  box.setSizeGripEnabled(options & ofEnableSizing);
  box.setWindowTitle(dialog.Title().empty() ? QStringLiteral("Open") : ToQString(dialog.Title()));
  // Starts in the folder of the last picked file; before a first pick Qt chooses the folder.
  if (!dialog.FileName().empty())
    box.setDirectory(QFileInfo(FileNameToQString(dialog.FileName())).absolutePath());

  QStringList filters;
  for (const std::string& f : NameFilters(ParseFilter(dialog.Filter()))) filters << ToQString(f);
  if (!filters.isEmpty()) {
    box.setNameFilters(filters);
    const int index = dialog.FilterIndex();
    // The index is 1-based: with three filters, 2 selects position 1, while 0 or 4 falls back to
    // the first.
    box.selectNameFilter(filters.value(index >= 1 && index <= filters.size() ? index - 1 : 0));
  }

  Application().RunModal(box, [&box] { return !box.isVisible(); });
  if (box.result() != QDialog::Accepted || box.Chosen().isEmpty()) return std::nullopt;
  std::vector<std::string> files;
  for (const QString& name : box.Chosen()) files.push_back(FileNameFromQString(name));
  return files;
}

std::optional<std::string> ChooseFolder(TForm* owner, const std::string& title, const std::string& start) {
  QFileDialog box(owner ? owner->Handle() : nullptr, ToQString(title), FileNameToQString(start));
  box.setOption(QFileDialog::DontUseNativeDialog, true);
  box.setFileMode(QFileDialog::Directory);
  box.setOption(QFileDialog::ShowDirsOnly, true);
  Application().RunModal(box, [&box] { return !box.isVisible(); });
  if (box.result() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
  return FileNameFromQString(box.selectedFiles().front());
}

TOpenDialog::TOpenDialog(TForm* owner) : FOwner(owner), FChooser(std::make_unique<TQtFileChooser>()) {}

TOpenDialog::~TOpenDialog() = default;

void TOpenDialog::SetChooser(std::unique_ptr<IFileChooser> chooser) {
  // FChooser is never left null here, since Execute calls it unchecked.
  FChooser = chooser ? std::move(chooser) : std::make_unique<TQtFileChooser>();
}

bool TOpenDialog::Execute() {
  std::optional<std::vector<std::string>> picked = FChooser->Choose(*this);
  if (!picked || picked->empty()) return false;
  FFiles = std::move(*picked);
  // Read from FFiles because picked has been moved from; the check above guarantees a first
  // element.
  FFileName = FFiles.front();
  return true;
}

}  // namespace morvane

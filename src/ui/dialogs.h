// File dialogs and message boxes behind a seam, so tests can answer them.
#pragma once

#include <optional>
#include <string>

class QWidget;

struct TFileDialogOptions {
  std::string Title;
  std::string InitialDir;
  std::string Filter;  // "Description (*.EXT)|*.EXT"
  std::string DefaultExt;
};

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // The chosen path, or nothing when the user cancels.
  virtual std::optional<std::string> OpenFile(const TFileDialogOptions& o) = 0;
  virtual std::optional<std::string> SaveFile(const TFileDialogOptions& o) = 0;
};

// Modal QFileDialog; the save dialog asks nothing before overwriting.
class TQtDialogs : public TDialogs {
 public:
  explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  // The window the dialogs belong to and open over.
  void SetParent(QWidget* parent) { parent_ = parent; }
  std::optional<std::string> OpenFile(const TFileDialogOptions& o) override;
  std::optional<std::string> SaveFile(const TFileDialogOptions& o) override;

 private:
  std::optional<std::string> Run(const TFileDialogOptions& o, bool save);
  QWidget* parent_;
};

// Appends "." and the default extension to a file name that has none.
std::string WithDefaultExt(const std::string& path, const std::string& ext);

// Routes ShowMessage into a modal QMessageBox over the active window.
void InstallMessageBox();

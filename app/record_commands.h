// The handlers of the main window: start-up and close requests, adding,
// widening the window, searching, showing a listed row, deleting and
// closing.  All run on the window thread, one at a time, on the database
// that onWindowCreated opened (the current database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sgb {

// MainWindow created: opens the database beside the program with its
// password.  On failure a warning box, then the end of the program (code
// 0) before the window is shown; else the compact view 511 x 211.
void onWindowCreated();
// A close request: the farewell box; the close goes ahead (no result).
std::optional<bool> onCloseRequested();

void onAddClicked();
void onMoreClicked();
// Closes the database, says farewell and ends the program (code 0).
[[noreturn]] void onCloseClicked();
// Lists every record whose file name begins with the keyword as typed.
void onSearchClicked();
// Deletes the record that the selected row stands for, when it is still
// the record that was listed.
void onDeleteClicked();
void onResultRowFocused();

// The right-click menu of a listed row: its file name or address to the
// clipboard, or the folder its address names (or the address's parent) in
// the file manager; a box says when there is no such folder.
void onCopyFileName(int32_t row);
void onCopyAddress(int32_t row);
void onOpenFolder(int32_t row);

// The database file onWindowCreated opens: the run directory and
// "/sgb.edb".  Tests name another file (GBK); empty restores the default.
void setDatabaseFileNameForTests(std::string gbkPath);

}  // namespace sgb

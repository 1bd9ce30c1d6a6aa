// The report list: a grid of text cells under a header row, one row per
// entry, single selection.  Every operation takes a Control* of kind
// ListView; another kind or null is the runtime error
// "指定窗口或窗口组件不存在或尚未载入".
//
// rowFocused (bound in the ControlDefinition) is raised once each time a row
// becomes the focused row (click, arrow keys or anything else), after the
// selection has been updated, and also when the focused row becomes
// selected without a change of focus (Tab into the list makes the first row
// focused but not selected; the click that selects it is reported).  A row
// losing the focus raises nothing, and insertRow never raises it.  The
// selected row stays drawn, in muted colours, while the list lacks the
// focus.
#pragma once

#include <cstdint>

#include "ui/window.h"
#include "value/value.h"

namespace sgb {

// Removes every row; afterwards nothing is selected or focused.
void deleteAllRows(Control* list);
// Appends an empty row (not selected, not focused); returns its index, the
// number of rows before the call.
int32_t insertRow(Control* list);
// Copies the text into the cell; null sets the empty text.  A row or column
// that does not exist: nothing happens.
void setCellText(Control* list, int32_t row, int32_t column, const char* gbk);
// A new copy of the whole cell text; null for an empty cell or a row or
// column that does not exist.
Text cellText(Control* list, int32_t row, int32_t column);
// Removes the row; the rows after it move up.  A missing row: nothing.
// When the row was selected or focused, afterwards no row is either.
void deleteRow(Control* list, int32_t row);
// The lowest selected row index; -1 when none is selected.
int32_t selectedRow(Control* list);
// The number of rows.
int32_t rowCount(Control* list);

}  // namespace sgb

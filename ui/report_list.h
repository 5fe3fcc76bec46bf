#pragma once

class QTableView;
class QWidget;

// A table that looks and acts as a list in report style: whole rows
// selected one at a time, no grid, no row numbers, every row one line high,
// nothing editable. A table rather than a tree: a tree keeps a record per
// row and walks them all when rows are added or change, where a table works
// from the rows on screen, so a list of a million conversations updates as
// fast as one of a thousand.
QTableView *NewReportList(const char *name, QWidget *parent);

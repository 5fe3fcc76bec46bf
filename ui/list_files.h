#pragma once

#include <string>

class QTableView;
class QWidget;
class TBaseConfig;

// The lists' context menu: "Save as CSV..." and "Save as JSON...", each
// writing the rows the list shows (in its order, narrowed as it is) under
// its captions, as vantor-cli writes its lists.
void AddListSaveMenu(QTableView *list, TBaseConfig &lang);

// "Save Capture...": a copy of the last recording where the user chooses,
// with the progress of a long copy shown.
void SaveCaptureCopy(QWidget *parent, const std::string &recording);

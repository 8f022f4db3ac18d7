// Combo boxes tell a screen reader their names and their choices. On Linux Qt
// gives a combo box's value as its accessible name, whatever name the form
// sets: the port panel's lists were heard as "COM1" and "300", the eight
// sensor type boxes all as "请选择". With this installed a box named in its
// form (or by setAccessibleName) is heard by that name, and what it shows
// ("COM9", "9600", "请选择") is heard three ways:
// - as its text: AT-SPI's Text, UI Automation's Text pattern;
// - as its value, QAccessible::Value: UI Automation's Value pattern and MSAA's
//   accValue read it (AT-SPI's Value is a number in Qt, and has no place for
//   a list's choice);
// - as the selected item of its popup list, open or not: AT-SPI's selected
//   state of the item and the list's selected rows, UI Automation's Selection
//   pattern of the list.
#pragma once

// Once, before any combo box is asked for its accessible interface.
void InstallAccessibleComboBoxes();

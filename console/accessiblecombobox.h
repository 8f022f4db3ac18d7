// Combo boxes tell a screen reader their names. On Linux Qt gives a combo
// box's value as its accessible name, whatever name the form sets: the port
// panel's lists were heard as "COM1" and "300", the eight sensor type boxes
// all as "请选择". With this installed a box named in its form (or by
// setAccessibleName) is heard by that name, its value as its value.
#pragma once

// Once, before any combo box is asked for its accessible interface.
void InstallAccessibleComboBoxes();

// The file dialogs of the window and its dialogs: they start in the folder
// the operator last used (kept in settings, [Config] LastFolder), else in
// Documents (the home folder where there is none). Never in the folder the program was started in:
// from the Start menu that is Program Files, which a standard user cannot write to.
#pragma once

#include <QString>

class QWidget;

class FileChooser {
public:
    explicit FileChooser(QString settingsName);

    // A file to write; fileName is proposed in the start folder. Empty when
    // the operator cancels. Appending (a report that grows) asks no question
    // about replacing a file that is there.
    enum class Existing { Replace, Append };
    QString saveFile(QWidget* parent, const QString& title, const QString& fileName,
                     const QString& filter, Existing existing = Existing::Replace);
    // A file to read; empty when the operator cancels.
    QString openFile(QWidget* parent, const QString& title, const QString& filter);
    // A folder to write into; empty when the operator cancels.
    QString openFolder(QWidget* parent, const QString& title);

    QString startFolder() const;
    // Keeps the folder of path as the next start folder.
    void remember(const QString& path);

    // A file kept under key ([Config] key) for the next start: the 批量配置
    // page's template, plan and report. Empty when none is kept.
    QString kept(const QString& key) const;
    void keep(const QString& key, const QString& path);

    // A path as the platform writes it (backslashes on Windows), for people.
    static QString shown(const QString& path);

private:
    QString settingsName_;
};

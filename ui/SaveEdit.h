#pragma once
// TSaveEdit: a single-line edit box that remembers its text. It loads the
// remembered text once when it is created (first polished) and whenever it
// is entered, and stores its text whenever it is left: entering and leaving
// mean moving the focus between controls; a window losing or regaining the
// activation is neither. With SaveOnExit off it only loads once at
// creation.
//
// The value lies in an INI file in the user's configuration folder
// (SettingsFile(): ~/.config/velurin/lembrados.ini), in a section named
// after the program (ConfigKey), with the box's objectName() as key. A store
// that cannot be opened for writing is silently skipped: the box keeps its
// text and nothing is remembered.
//
// Earlier versions kept the values in ~/.config/malvok/registro.ini, under
// the key "SOFTWARE/MALVOK'S Software/<AppName>/Config" (OldSettingsFile,
// OldConfigKey). The first load or store of a program name moves that
// name's values over: a value already in the new store wins; the old key
// is removed, then the old file once it holds nothing, then its folder once
// empty.
#include <QLineEdit>

namespace velurin {

class TSaveEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TSaveEdit(QWidget *parent = nullptr);

    bool SaveOnExit() const { return FSaveOnExit; }
    void SetSaveOnExit(bool value) { FSaveOnExit = value; }

    // The running executable's file name cut before its first dot;
    // SetAppName stores under another name (tests, or a copy of the program).
    QString AppName() const { return FAppName; }
    void SetAppName(const QString &value) { FAppName = value; }
    static QString AppNameFromPath(const QString &executablePath);

    // The group under which the values lie, for an application name.
    static QString ConfigKey(const QString &appName);

    // The INI file of the values. An empty path restores the default
    // (ArquivoLembrados(), in the user's configuration folder).
    static QString SettingsFile();
    static void SetSettingsFile(const QString &path);

    // Where earlier versions kept the values (ArquivoLembradosAntigo()), and
    // under which key.
    static QString OldSettingsFile();
    static QString OldConfigKey(const QString &appName);
    // Moves the values of `appName` from the old store into SettingsFile();
    // loading and storing do it first. Nothing happens when the old store
    // holds none, and the old key stays when the new store cannot be written.
    static void MoveOldSettings(const QString &appName);

    // Gives the box the focus and makes its entry now (load and select all),
    // even while its window is not active yet; the window's activation then
    // does not load a second time. For a dialog's show handler.
    void GiveFocus();

    void LoadFromRegistry();
    void SaveToRegistry();
    // Stores `text` as the box's remembered value; the box's own text stays
    // as it is. For a value decided elsewhere (the login dialog remembers
    // the name of an accepted login as the user table stores it).
    void SaveText(const QString &text);

protected:
    bool event(QEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void Enter();

    bool FSaveOnExit = true;
    QString FAppName;
    bool FEntered = false;   // the focus is inside since the last exit
};

} // namespace velurin

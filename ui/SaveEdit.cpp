#include "SaveEdit.h"

#include "Locais.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QSettings>

#include <memory>

namespace velurin {

namespace {

QString &arquivoDefinido()
{
    static QString caminho;
    return caminho;
}

// The store opened with write access, or null when it cannot be written
// (the registry's "open the key with full access, creating it"). Its folder
// is made readable by the user only (QSettings would create it for all).
std::unique_ptr<QSettings> abrirArquivo()
{
    const QString arquivo = TSaveEdit::SettingsFile();
    CriarPastaPrivada(QFileInfo(arquivo).absolutePath());
    auto s = std::make_unique<QSettings>(arquivo, QSettings::IniFormat);
    if (!s->isWritable() || s->status() != QSettings::NoError)
        return nullptr;
    return s;
}

std::unique_ptr<QSettings> abrirChave(const QString &appName)
{
    TSaveEdit::MoveOldSettings(appName);
    auto s = abrirArquivo();
    if (s)
        s->beginGroup(TSaveEdit::ConfigKey(appName));
    return s;
}

} // namespace

TSaveEdit::TSaveEdit(QWidget *parent)
    : QLineEdit(parent)
    , FAppName(AppNameFromPath(QCoreApplication::applicationFilePath()))
{
}

QString TSaveEdit::AppNameFromPath(const QString &executablePath)
{
    const QString nome = QFileInfo(executablePath).fileName();
    const qsizetype ponto = nome.indexOf(u'.');
    return ponto < 0 ? nome : nome.left(ponto);
}

QString TSaveEdit::ConfigKey(const QString &appName)
{
    return appName;
}

QString TSaveEdit::SettingsFile()
{
    if (!arquivoDefinido().isEmpty())
        return arquivoDefinido();
    return ArquivoLembrados();
}

QString TSaveEdit::OldSettingsFile()
{
    return ArquivoLembradosAntigo();
}

QString TSaveEdit::OldConfigKey(const QString &appName)
{
    return QStringLiteral("SOFTWARE/MALVOK'S Software/%1/Config").arg(appName);
}

void TSaveEdit::MoveOldSettings(const QString &appName)
{
    const QString antigo = OldSettingsFile();
    if (!QFileInfo(antigo).isFile() || QFileInfo(antigo) == QFileInfo(SettingsFile()))
        return;
    {
        QSettings velho(antigo, QSettings::IniFormat);
        velho.beginGroup(OldConfigKey(appName));
        const QStringList nomes = velho.childKeys();
        if (nomes.isEmpty())
            return;
        const auto novo = abrirArquivo();
        if (!novo)
            return;
        novo->beginGroup(ConfigKey(appName));
        for (const QString &nome : nomes)
            if (!novo->contains(nome))
                novo->setValue(nome, velho.value(nome));
        novo->endGroup();
        novo->sync();
        if (novo->status() != QSettings::NoError)
            return;
        velho.endGroup();
        velho.remove(OldConfigKey(appName));
        velho.sync();
        if (!velho.allKeys().isEmpty())
            return;
    }
    QFile::remove(antigo);
    QDir().rmdir(QFileInfo(antigo).absolutePath());   // only when empty
}

void TSaveEdit::SetSettingsFile(const QString &path)
{
    arquivoDefinido() = path;
}

void TSaveEdit::LoadFromRegistry()
{
    const auto chave = abrirChave(FAppName);
    if (!chave)
        return;
    // A missing value reads as empty and empties the box.
    setText(chave->value(objectName()).toString());
}

void TSaveEdit::SaveToRegistry()
{
    SaveText(text());
}

void TSaveEdit::SaveText(const QString &text)
{
    auto chave = abrirChave(FAppName);
    if (!chave)
        return;
    chave->setValue(objectName(), text);
    chave->sync();
}

bool TSaveEdit::event(QEvent *e)
{
    // Polish comes once, before the box is first shown: its creation.
    if (e->type() == QEvent::Polish)
        LoadFromRegistry();
    return QLineEdit::event(e);
}

void TSaveEdit::Enter()
{
    FEntered = true;
    if (FSaveOnExit)
        LoadFromRegistry();
}

void TSaveEdit::GiveFocus()
{
    setFocus(Qt::OtherFocusReason);
    if (!FEntered) {
        Enter();
        selectAll();
    }
}

void TSaveEdit::focusInEvent(QFocusEvent *e)
{
    const bool entrada = !FEntered;
    if (entrada)
        Enter();
    QLineEdit::focusInEvent(e);
    // As with automatic selection: the whole text is selected on entry, so
    // typing replaces it.
    if (entrada)
        selectAll();
}

void TSaveEdit::focusOutEvent(QFocusEvent *e)
{
    // The window losing the activation, or a popup menu, is not leaving the box.
    if (FEntered && e->reason() != Qt::ActiveWindowFocusReason
        && e->reason() != Qt::PopupFocusReason) {
        FEntered = false;
        if (FSaveOnExit)
            SaveToRegistry();
    }
    QLineEdit::focusOutEvent(e);
}

void TSaveEdit::hideEvent(QHideEvent *e)
{
    // A window shown again is entered again; nothing is saved on hiding.
    FEntered = false;
    QLineEdit::hideEvent(e);
}

} // namespace velurin

// Fonts and colours shared by the main window and the About box.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

inline const QColor kSilver(0xC0, 0xC0, 0xC0);
inline const QColor kNavy(0x00, 0x00, 0x80);
inline const QColor kButtonFace(0x1C, 0x2C, 0x6C);

// The window's casual face among the installed families: Comic Sans MS,
// else its free look-alike Comic Neue, else the desktop's own font. Never
// the family the font configuration puts in for a missing one (on Debian a
// calligraphy font for Comic Sans MS).
inline QString CasualFamily(const QStringList& installed, const QString& desktop_family) {
  for (const QString& family : {QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")}) {
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return desktop_family;
}

inline QString CasualFamily() {
  return CasualFamily(QFontDatabase::families(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

// A font whose size is given in pixels, as the window's layout is.
inline QFont PixelFont(const QString& family, int pixels, bool bold = false, bool italic = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

inline void SetTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(role, colour);
  widget->setPalette(colours);
}

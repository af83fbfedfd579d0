#pragma once

#include <QLocale>
#include <QString>

#include <optional>

class QDateTimeEdit;

namespace jm {

// How a date and time field shows and reads its value: as the app's own texts write a date with
// the abbreviated date and the shortened time ("Dec 30, 2026, 8:28 AM" in English, "30. Dez. 2026,
// 08:28" in German), so that a field and the text beside it read alike in every locale.
struct DateTimeFieldFormat {
    QString displayFormat; // in Qt's date-time format syntax
    QLocale locale; // the month names and day periods the format writes and reads
};

// The ICU pattern turned into Qt's syntax, every text between the fields kept as it is. None for a
// field Qt cannot show (an era, a week number, a time zone ...).
std::optional<QString> qtDateTimeFormat(const QString& icuPattern);

// The format of the current locale, made anew at each call so that a change of locale shows at
// once. When ICU gives no pattern Qt can show, the locale's own short date and time (without
// seconds) stand in.
DateTimeFieldFormat dateTimeFieldFormat();

// Gives the field the current format, leaving it alone when nothing changed, so a time being typed
// survives a redraw.
void applyDateTimeFieldFormat(QDateTimeEdit& field);

} // namespace jm

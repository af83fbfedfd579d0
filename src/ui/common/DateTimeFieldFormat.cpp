#include "ui/common/DateTimeFieldFormat.h"

#include "base/LocaleFormat.h"
#include "ui/common/DateText.h"

#include <QDateTimeEdit>
#include <QRegularExpression>

namespace jm {
namespace {

// A Qt field for a run of `count` ICU pattern letters `letter`; empty for a letter Qt cannot show.
QString qtField(QChar letter, qsizetype count)
{
    auto oneOrTwo
        = [count](const char* one, const char* two) { return QString::fromLatin1(count == 1 ? one : two); };
    switch (letter.unicode()) {
    case 'y':
    case 'u':
        return QString::fromLatin1(count == 2 ? "yy" : "yyyy");
    case 'M':
    case 'L':
        return QString(std::min<qsizetype>(count, 4), QLatin1Char('M'));
    case 'd':
        return oneOrTwo("d", "dd");
    case 'E':
    case 'c':
        return QString::fromLatin1(count >= 4 ? "dddd" : "ddd");
    case 'h':
    case 'K':
        return oneOrTwo("h", "hh");
    case 'H':
    case 'k':
        return oneOrTwo("H", "HH");
    case 'm':
        return oneOrTwo("m", "mm");
    case 's':
        return oneOrTwo("s", "ss");
    case 'a':
    case 'b':
    case 'B':
        // The locale's own text for the day period, in its own case.
        return QStringLiteral("Ap");
    default:
        return {};
    }
}

bool isPatternLetter(QChar character)
{
    return (character >= QLatin1Char('a') && character <= QLatin1Char('z'))
        || (character >= QLatin1Char('A') && character <= QLatin1Char('Z'));
}

// The locale's short date and time in Qt's own form, without seconds.
QString qtShortFormat(const QLocale& locale)
{
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time.trimmed();
}

} // namespace

std::optional<QString> qtDateTimeFormat(const QString& icuPattern)
{
    QString format;
    QString literal;
    auto flushLiteral = [&] {
        if (literal.isEmpty())
            return;
        // Quoted whole: Qt would read letters, and some other characters, as fields.
        format += QLatin1Char('\'') + QString(literal).replace(QLatin1Char('\''), QStringLiteral("''"))
            + QLatin1Char('\'');
        literal.clear();
    };
    qsizetype index = 0;
    while (index < icuPattern.size()) {
        QChar character = icuPattern.at(index);
        if (character == QLatin1Char('\'')) {
            // '' is a quote; 'text' is text, in which '' is a quote again.
            if (index + 1 < icuPattern.size() && icuPattern.at(index + 1) == QLatin1Char('\'')) {
                literal += QLatin1Char('\'');
                index += 2;
                continue;
            }
            ++index;
            while (index < icuPattern.size()) {
                if (icuPattern.at(index) == QLatin1Char('\'')) {
                    if (index + 1 < icuPattern.size() && icuPattern.at(index + 1) == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        index += 2;
                        continue;
                    }
                    ++index;
                    break;
                }
                literal += icuPattern.at(index++);
            }
            continue;
        }
        if (!isPatternLetter(character)) {
            literal += character;
            ++index;
            continue;
        }
        qsizetype count = 1;
        while (index + count < icuPattern.size() && icuPattern.at(index + count) == character)
            ++count;
        QString field = qtField(character, count);
        if (field.isEmpty())
            return std::nullopt;
        flushLiteral();
        format += field;
        index += count;
    }
    flushLiteral();
    if (format.isEmpty())
        return std::nullopt;
    return format;
}

DateTimeFieldFormat dateTimeFieldFormat()
{
    QLocale locale(QString::fromStdString(dateLocaleName()));
    if (auto pattern = datePattern(DateStyle::abbreviated, TimeStyle::shortened)) {
        if (auto format = qtDateTimeFormat(QString::fromStdString(*pattern)))
            return {*format, locale};
    }
    return {qtShortFormat(locale), locale};
}

void applyDateTimeFieldFormat(QDateTimeEdit& field)
{
    DateTimeFieldFormat format = dateTimeFieldFormat();
    bool localeChanged = field.locale() != format.locale;
    if (localeChanged)
        field.setLocale(format.locale);
    // Set again after a change of locale, so that the names it reads are the new locale's.
    if (localeChanged || field.displayFormat() != format.displayFormat)
        field.setDisplayFormat(format.displayFormat);
}

} // namespace jm

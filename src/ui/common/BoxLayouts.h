#pragma once

#include <QString>

#include <string>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace jm {

class SymbolView;

// A row or a column with no margins, its items `spacing` apart (a negative spacing keeps the
// style's), laid out on `owner` when one is given.
QHBoxLayout* bareRow(int spacing, QWidget* owner = nullptr);
QVBoxLayout* bareColumn(int spacing, QWidget* owner = nullptr);

// Adds a note to `row`: a secondary symbol at the top, then a wrapping secondary callout text that
// takes the rest of the row. Returns the symbol, for a caller that frames it.
SymbolView* addSymbolNote(QBoxLayout* row, const std::string& symbol, int points, const QString& text);

} // namespace jm

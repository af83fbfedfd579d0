#pragma once

#include <QWidget>

#include <string>

namespace jm {

// One explanation row of the welcome view and the explanatory sheets: a symbol in the accent
// colour beside a heading and its text, which wraps onto as many lines as it needs and is never
// cut. A screen reader meets the row as one element that reads the heading and the text; the
// symbol is decoration. The three strings are shown as they stand, never as markup.
class TruthSection : public QWidget {
    Q_OBJECT

public:
    TruthSection(QString title, std::string symbol, QString text, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const std::string& symbol() const { return symbol_; }
    const QString& text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Geometry {
        QRect title;
        QRect text;
        int height = 0;
    };
    Geometry geometryFor(int width) const;

    QString title_;
    std::string symbol_;
    QString text_;
};

} // namespace jm

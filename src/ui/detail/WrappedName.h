#pragma once

#include <QWidget>

#include <vector>

namespace jm {

// The application's name in up to three lines, broken between words where it can and anywhere
// where it must, so a name without spaces still fits; the third line ends in "…" when more is left.
class WrappedName : public QWidget {
public:
    explicit WrappedName(const QFont& font);

    void setText(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int maximumLines = 3;

    std::vector<QString> lines(int width) const;

    QString text_;
};

} // namespace jm

#pragma once

#include <QWidget>

namespace jm {

// A one-point line in the separator colour across its layout. Screen readers meet it as a
// separator, not as an unnamed element.
class SeparatorLine : public QWidget {
    Q_OBJECT

public:
    explicit SeparatorLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace jm

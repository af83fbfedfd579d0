#pragma once

#include "base/Date.h"
#include "measurement/EnhancedRecords.h"
#include "ui/common/Panel.h"

#include <optional>
#include <string>
#include <vector>

namespace jm {

class ExplanationHelp;
class TextLabel;

// The component power estimates of the latest enhanced capture, in their original milliwatts,
// with the capture's thermal pressure and time. The figures stand in a grid whose columns follow the
// width, each at least 130 points wide.
class RawPowerPanel : public Panel {
public:
    explicit RawPowerPanel(QWidget* parent = nullptr);

    // `now` only decides whether the capture time needs its date.
    void setContent(const std::vector<RawPowerMetric>& metrics,
        const std::optional<std::string>& thermalPressure, std::optional<Date> timestamp,
        Date now = Date::now());

    ExplanationHelp* help() const { return help_; }
    // The grid's cells in order (thermal pressure first when shown), as "name: value".
    QStringList cellTexts() const;
    // How many columns the grid has at its current width.
    int columnCount() const;

private:
    struct Cell {
        QWidget* widget;
        TextLabel* name;
        TextLabel* value;
    };
    Cell& cellAt(std::size_t index);

    ExplanationHelp* help_;
    TextLabel* captured_;
    QWidget* grid_;
    std::vector<Cell> cells_;
};

} // namespace jm

#pragma once

#include "model/JoulemarksModel.h"

#include <QDialog>

#include <functional>

class QPushButton;

namespace jm {

class TextLabel;

// The sheet that shows what an export will contain before anything is written: the window and its
// period, how many applications, how much of it was observed, what the format includes, and a
// privacy note. It shows the review exactly as it was frozen; only whether "Choose destination…"
// is enabled follows the model, through `canConfirm` (the model's canConfirmExport for this review),
// asked each time the sheet redraws.
//
// The sheet never starts the export. It closes, and only then reports `cancelled` (Cancel, Escape
// or closing the window) or `destinationChosen` (the button, or Return while it is enabled); the
// window that opened it releases or confirms the review with the model, so the save panel never
// opens over the sheet. Window-modal, 650 points wide, 620 high for JSON and 550 for CSV.
class ExportReviewSheet : public QDialog {
    Q_OBJECT

public:
    // With `startsCollection` false the window drives nothing, and "Choose destination…" is never
    // disabled: the model's own guard decides when the review is confirmed.
    ExportReviewSheet(JoulemarksExportReview review,
        std::function<bool(const JoulemarksExportReview&)> canConfirm, bool startsCollection,
        QWidget* parent = nullptr);

    const JoulemarksExportReview& review() const { return review_; }

    // Asks `canConfirm` again; the window calls it when the model changed.
    void refresh();

    // The share of the window that was observed, from 0 to 1: 0 for a window of no finite positive
    // length or an observed time that is negative or not finite.
    static double observedFraction(const DashboardSnapshot& snapshot);
    // Whether any application lacks verified CPU time, which adds the earlier-readings note.
    static bool hasAppWithoutVerifiedCPUTime(const DashboardSnapshot& snapshot);

    // For the window's tests.
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* chooseButton() const { return chooseButton_; }

signals:
    void cancelled();
    void destinationChosen();

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeBody();
    QWidget* makeButtons();

    JoulemarksExportReview review_;
    std::function<bool(const JoulemarksExportReview&)> canConfirm_;
    bool startsCollection_;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    bool reported_ = false;
};

} // namespace jm

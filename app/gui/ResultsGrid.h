// The results grid of the main window: 13 rows and 5 columns, in the driver's coordinates.
//
// Row 0 holds the headers and column 0 the row labels, drawn as fixed cells. The other cells hold
// the results as the driver writes them ("1234 ms"), read-only and right-aligned. Besides its text
// a result cell may hold its test's exact time; from those times the grid marks the fastest engine
// of each row (once at least two engines have a time there) and gives each timed cell a tooltip
// with its microseconds and its ratio to the row's fastest. An engine's column is as wide as its
// header needs, up to a limit past which the header is elided (its tooltip, which the window
// sets, has the whole name). Tab leaves the grid instead of moving from cell to cell, and Ctrl+C
// copies the selection as tab-separated text.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QTableWidget>
#include <cstdint>
#include <optional>

namespace korrilat {

class TResultsGrid : public QTableWidget {
  Q_OBJECT

 public:
  static constexpr int KRows = 13;
  static constexpr int KColumns = 5;
  static constexpr int KRowHeight = 20;
  static constexpr int KLabelColumnWidth = 245;
  static constexpr int KMinEngineColumnWidth = 120;
  static constexpr int KMaxEngineColumnWidth = 180;

  explicit TResultsGrid(QWidget* parent = nullptr);

  QString Text(int column, int row) const { return item(row, column)->text(); }
  void SetText(int column, int row, const QString& text) { item(row, column)->setText(text); }

  // Sets each engine column to the width its header text needs, within the limits above, and
  // fixes the grid's size to show every cell without scrolling.
  void FitColumns();

  // The exact time of the result in a cell. Requires: 1 <= column < KColumns, 1 <= row < KRows.
  void SetTime(int column, int row, int64_t microseconds);
  std::optional<int64_t> Time(int column, int row) const;
  // Whether the cell holds the (or a tied) fastest time of its row.
  bool IsFastest(int column, int row) const;
  // Empties the result cells of an engine's column: texts, times, marks and tooltips.
  void ClearColumn(int column);

  // The selected cells as tab-separated lines, with the headers of their columns first and the
  // label of its row at the start of each line. Selecting a header or a row label selects its
  // whole column or row; with nothing selected, the whole grid.
  QString SelectionText() const;
  // Puts `SelectionText` on the clipboard.
  void CopySelection() const;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Recomputes the fastest mark and the tooltips of a row from its times.
  void UpdateRow(int row);
};

}  // namespace korrilat

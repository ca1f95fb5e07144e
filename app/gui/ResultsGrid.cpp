#include "app/gui/ResultsGrid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <set>

#include "app/gui/NumberText.h"

namespace korrilat {

namespace {

// The item data role that holds a result cell's exact time in microseconds.
constexpr int KTimeRole = Qt::UserRole;
// The item data role that says whether a result cell holds the fastest time of its row.
constexpr int KFastestRole = Qt::UserRole + 1;
// Room around a header's text inside its column.
constexpr int KHeaderPadding = 16;

// The marks of the fastest cell of a row: a green ground and dark green bold text, as
// spreadsheets mark a good value.
const QColor KFastestBackground(198, 239, 206);
const QColor KFastestForeground(0, 97, 0);

bool IsResultCell(int column, int row) {
  return column >= 1 && column < TResultsGrid::KColumns && row >= 1 && row < TResultsGrid::KRows;
}

}  // namespace

TResultsGrid::TResultsGrid(QWidget* parent) : QTableWidget(KRows, KColumns, parent) {
  // Row 0 and column 0 are the grid's fixed cells; Qt's own headers are not used.
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setDefaultSectionSize(KMinEngineColumnWidth);
  verticalHeader()->setDefaultSectionSize(KRowHeight);
  verticalHeader()->setMinimumSectionSize(KRowHeight);
  setColumnWidth(0, KLabelColumnWidth);
  setShowGrid(true);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // The results are measurements: nobody types over them.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab moves on to the next control of the window.
  setTabKeyNavigation(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QBrush fixedBrush = palette().button();
  for (int row = 0; row < KRows; ++row) {
    for (int column = 0; column < KColumns; ++column) {
      auto* cell = new QTableWidgetItem();
      cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      if (row == 0 || column == 0) cell->setBackground(fixedBrush);
      if (column > 0) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      setItem(row, column, cell);
    }
  }
}

void TResultsGrid::FitColumns() {
  QFontMetrics metrics(font());
  int width = KLabelColumnWidth;
  for (int column = 1; column < KColumns; ++column) {
    int needed = metrics.horizontalAdvance(Text(column, 0)) + KHeaderPadding;
    setColumnWidth(column, std::clamp(needed, KMinEngineColumnWidth, KMaxEngineColumnWidth));
    width += columnWidth(column);
  }
  setFixedSize(width + 2 * frameWidth(), KRows * KRowHeight + 2 * frameWidth());
}

void TResultsGrid::SetTime(int column, int row, int64_t microseconds) {
  Q_ASSERT(IsResultCell(column, row));
  item(row, column)->setData(KTimeRole, QVariant::fromValue<qlonglong>(microseconds));
  UpdateRow(row);
}

std::optional<int64_t> TResultsGrid::Time(int column, int row) const {
  QVariant time = item(row, column)->data(KTimeRole);
  if (!time.isValid()) return std::nullopt;
  return time.toLongLong();
}

bool TResultsGrid::IsFastest(int column, int row) const {
  return item(row, column)->data(KFastestRole).toBool();
}

void TResultsGrid::ClearColumn(int column) {
  for (int row = 1; row < KRows; ++row) {
    QTableWidgetItem* cell = item(row, column);
    cell->setText(QString());
    cell->setData(KTimeRole, QVariant());
    UpdateRow(row);
  }
}

void TResultsGrid::UpdateRow(int row) {
  int timed = 0;
  int fastestColumn = 0;
  for (int column = 1; column < KColumns; ++column) {
    std::optional<int64_t> time = Time(column, row);
    if (!time) continue;
    ++timed;
    if (fastestColumn == 0 || *time < *Time(fastestColumn, row)) fastestColumn = column;
  }
  for (int column = 1; column < KColumns; ++column) {
    QTableWidgetItem* cell = item(row, column);
    std::optional<int64_t> time = Time(column, row);
    int64_t fastest = fastestColumn ? *Time(fastestColumn, row) : 0;
    bool marked = time && timed >= 2 && *time == fastest;
    cell->setData(KFastestRole, marked);
    cell->setData(Qt::BackgroundRole, marked ? QVariant(KFastestBackground) : QVariant());
    cell->setData(Qt::ForegroundRole, marked ? QVariant(KFastestForeground) : QVariant());
    QFont cellFont = font();
    cellFont.setBold(marked);
    cell->setFont(cellFont);
    if (!time) {
      cell->setToolTip(QString());
      continue;
    }
    QString tip = GroupedNumber(*time) + " µs";
    if (timed >= 2) {
      if (*time == fastest)
        tip += "\nthe fastest in this row";
      else if (fastest == 0)
        tip += "\nthe fastest, " + Text(fastestColumn, 0) + ", took less than 1 µs";
      else
        tip += "\n" + QLocale().toString(static_cast<double>(*time) / fastest, 'f', 2) +
               " × the fastest, " + Text(fastestColumn, 0) + " (" + GroupedNumber(fastest) + " µs)";
    }
    cell->setToolTip(tip);
  }
}

QString TResultsGrid::SelectionText() const {
  std::set<int> rows;
  std::set<int> columns;
  for (const QTableWidgetItem* cell : selectedItems()) {
    if (cell->row() > 0) rows.insert(cell->row());
    if (cell->column() > 0) columns.insert(cell->column());
  }
  if (rows.empty())
    for (int row = 1; row < KRows; ++row) rows.insert(row);
  if (columns.empty())
    for (int column = 1; column < KColumns; ++column) columns.insert(column);
  rows.insert(0);
  QString text;
  for (int row : rows) {
    text += Text(0, row);
    for (int column : columns) text += '\t' + Text(column, row);
    text += '\n';
  }
  return text;
}

void TResultsGrid::CopySelection() const {
  QGuiApplication::clipboard()->setText(SelectionText());
}

bool TResultsGrid::event(QEvent* event) {
  // Claim Ctrl+C before any shortcut of the window sees it, so the key reaches keyPressEvent.
  if (event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    event->accept();
    return true;
  }
  return QTableWidget::event(event);
}

void TResultsGrid::keyPressEvent(QKeyEvent* event) {
  // The view's own copy takes the current cell only.
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

}  // namespace korrilat

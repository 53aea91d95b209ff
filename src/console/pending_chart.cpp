#include "pending_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QValueAxis>
#include <algorithm>

namespace replicador::console {
namespace {

// An empty chart's scale: whole numbers on every one of the default five ticks.
constexpr double kEscalaVazia = 4;

}  // namespace

TPendingChart::TPendingChart(QWidget* parent)
    : QChartView(parent),
      series_(new QBarSeries),
      set_(new QBarSet("Series1")),
      axis_x_(new QBarCategoryAxis),
      axis_y_(new QValueAxis) {
  setObjectName("Chart1");
  auto* chart = new QChart;
  chart->setTitle("Cache de Registros Pendentes");
  chart->legend()->hide();
  series_->append(set_);
  series_->setLabelsVisible(false);
  chart->addSeries(series_);
  chart->addAxis(axis_x_, Qt::AlignBottom);
  chart->addAxis(axis_y_, Qt::AlignLeft);
  series_->attachAxis(axis_x_);
  series_->attachAxis(axis_y_);
  axis_y_->setLabelFormat("%.0f");
  axis_y_->setRange(0, kEscalaVazia);
  setChart(chart);
  setRenderHint(QPainter::Antialiasing);
}

void TPendingChart::Limpar() {
  set_->remove(0, set_->count());
  axis_x_->clear();
  axis_y_->setRange(0, kEscalaVazia);
}

void TPendingChart::AdicionarBarra(const QString& title, double value) {
  // Two databases may share a description; the category axis needs distinct labels, so a
  // repeated one gets invisible trailing blanks and still reads the same.
  QString label = title;
  while (axis_x_->categories().contains(label)) label += ' ';
  axis_x_->append(label);
  set_->append(value);
  if (value > axis_y_->max()) {
    axis_y_->setMax(value);
    axis_y_->applyNiceNumbers();
  }
}

int TPendingChart::QuantidadeDeBarras() const { return set_->count(); }

QString TPendingChart::Rotulo(int index) const { return axis_x_->at(index).trimmed(); }

double TPendingChart::Valor(int index) const { return set_->at(index); }

}  // namespace replicador::console

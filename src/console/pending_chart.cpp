#include "pending_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "common/sql_text.h"

namespace replicador::console {
namespace {

// An empty or nearly empty chart still shows a scale of a few whole numbers.
constexpr double kEscalaMinima = 4;
// At most this many steps up the scale, each 1, 2 or 5 times a power of ten.
constexpr double kPassosNaEscala = 5;

double PassoInteiro(double maximo) {
  double potencia = 1;
  for (;;) {
    for (const double fator : {1.0, 2.0, 5.0})
      if (maximo / (fator * potencia) <= kPassosNaEscala) return fator * potencia;
    potencia *= 10;
  }
}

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
  // Ticks from zero at a whole step: a fixed tick count would split a small range into
  // fractions that the labels round to repeated numbers.
  axis_y_->setTickType(QValueAxis::TicksDynamic);
  axis_y_->setTickAnchor(0);
  AjustarEscala();
  setChart(chart);
  setRenderHint(QPainter::Antialiasing);
}

void TPendingChart::Limpar() {
  ++geracao_;
  set_->remove(0, set_->count());
  axis_x_->clear();
  AjustarEscala();
}

void TPendingChart::AdicionarBarra(const QString& title, double value) {
  // Two databases may share a description; the category axis needs distinct labels, so a
  // repeated one gets invisible trailing blanks and still reads the same.
  QString label = title;
  while (axis_x_->categories().contains(label)) label += ' ';
  axis_x_->append(label);
  set_->append(value);
  AjustarEscala();
}

int TPendingChart::QuantidadeDeBarras() const { return set_->count(); }

QString TPendingChart::Rotulo(int index) const { return axis_x_->at(index).trimmed(); }

double TPendingChart::Valor(int index) const { return set_->at(index); }

void TPendingChart::AposCiclo(std::optional<qint64> cache, int limite,
                              const QStringList& nao_coletados) {
  for (int i = 0; i < set_->count(); ++i) {
    if (i == 0 && Rotulo(i) == "REPLICADOR") {
      if (cache) set_->replace(i, static_cast<double>(*cache));
      continue;
    }
    // Upper case as the cycle's lines write it.
    if (nao_coletados.contains(QString::fromStdString(ToUpper(Rotulo(i).toStdString())))) continue;
    set_->replace(i, std::max(0.0, set_->at(i) - limite));
  }
  AjustarEscala();
}

double TPendingChart::Passo() const { return axis_y_->tickInterval(); }

double TPendingChart::Topo() const { return axis_y_->max(); }

void TPendingChart::AjustarEscala() {
  double maximo = kEscalaMinima;
  for (int i = 0; i < set_->count(); ++i) maximo = std::max(maximo, set_->at(i));
  const double passo = PassoInteiro(maximo);
  axis_y_->setTickInterval(passo);
  axis_y_->setRange(0, std::ceil(maximo / passo) * passo);
}

}  // namespace replicador::console

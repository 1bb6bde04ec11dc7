/*
 * Puts a Qt window around two engines: the calibration state machine in calibration_ and the
 * shared profile measurement behind CalibrationProfiles(). Camera frames enter through a hook and
 * go straight to the measurement, while timers collect its results and drive the calibration. The
 * machine reaches the window only through the Links adapter, which turns its requests into widget
 * updates, PWM writes and measurements. Menu handlers copy the ticks into the engines and the
 * registry, and SyncSettings does so again before a calibration starts. The free functions at the
 * end serve other windows and have an answer ready when no window exists.
 */
#include "viewer/service/Unitautocalibration.h"

#include <QAction>
#include <QActionGroup>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <functional>

#include "platform/vcl/Dialogs.h"
#include "sensorshift/ActuatorCalibration.h"
#include "sensorshift/MovementTables.h"
#include "sensorshift/ProfileMeasurement.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/service/Autocalibrationlinks.h"

// The one shared window. It is created on first need by ShowAutoCalibrationWindow or
// SaveTransferFunctionGraph and set back to null by the destructor, so callers must test it before
// use.
TFormAutoCalibration* FormAutoCalibration = nullptr;

// A function-local static, built on the first call and independent of the window's life. The frame
// hook, the timers and the menu handlers therefore all work on the same measurement object.
sensorshift::ProfileMeasurement& CalibrationProfiles() {
  static sensorshift::ProfileMeasurement profiles;
  return profiles;
}

// A plain function, because it is registered by address and can carry no window pointer. It
// touches only the shared measurement, so a frame arriving while the window is closed needs no
// widget.
void AutoCalibrationFrameHook(BYTE* data, int width, int height) {
  CalibrationProfiles().ProcessFrame(data, width, height);
}

namespace {

using sensorshift::CalibrationGauge;
using sensorshift::CalibrationSeries;
using sensorshift::SeriesColour;

// The two axis colours of the gauges and of the profile chart: green for X and the horizontal
// profile, blue for Y and the vertical one. ChartColour returns the same values, so
// SetSeriesColour can compare them for equality.
const QColor kGreen(0, 160, 0);
const QColor kBlue(0, 0, 255);

// Maps the engine's colour names to Qt colours, which keeps Qt types out of its interface. The
// return after the switch covers a value outside the three enumerators and gives blue.
QColor ChartColour(SeriesColour colour) {
  switch (colour) {
    case SeriesColour::Green: return kGreen;
    case SeriesColour::Blue: return kBlue;
    case SeriesColour::Magenta: return Qt::magenta;
  }
  return kBlue;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// The window as the calibration machines see it.
class TFormAutoCalibration::Links : public sensorshift::ShiftProbe,
                                    public sensorshift::ActuatorDrive,
                                    public sensorshift::Questions,
                                    public sensorshift::CalibrationWindow {
 public:
  // Stores the reference and nothing more, because it runs in the form's initialiser list, before
  // a single control exists. The form owns this object through links_, so the reference is good
  // for the adapter's whole life.
  explicit Links(TFormAutoCalibration& form) : f(form) {}
  TFormAutoCalibration& f;

  // ShiftProbe
  void MeasureShift(int& dx, int& dy, bool absX, bool absY) override {
    // The form's method also returns a bool, which this interface has no place for, so it is
    // dropped here; the shift comes back in dx and dy.
    f.MeasureShift(dx, dy, absX, absY);
  }
  void CaptureReference() override { f.CaptureReference(); }
  int EstimateContrast(bool& under, bool& over) override { return f.EstimateContrast(under, over); }
  void MeasureFocus() override { f.MeasureFocus(); }

  // ActuatorDrive
  void SetPwm(int x, int y) override { f.SetPwm(x, y); }

  // Questions
  int Ask(const std::string& text, unsigned flags) override {
    return vcl::MessageBox(text, vcl::kViewerCaption, flags);
  }

  // CalibrationWindow
  void ShowState(int state) override {
    // The whole title is rewritten on each call, so state 12 shows as " Calibration Progress [#12]
    // " and nothing of the previous number is left.
    f.GroupBoxCalProgress->setTitle(Q(" Calibration Progress [#" + std::to_string(state) + "] "));
  }
  // The enumerator's value is used directly as an index into Chart2Series. The array filled in
  // BuildControls must therefore keep the order of CalibrationSeries; swapping two entries would
  // silently draw into the wrong curve.
  QLineSeries* Series(CalibrationSeries s) { return f.Chart2Series[int(s)]; }
  void ClearSeries(CalibrationSeries s) override { Series(s)->clear(); }
  void SetSeriesColour(CalibrationSeries s, SeriesColour colour) override {
    const QColor c = ChartColour(colour);
    // The colour is set only when it differs, which spares a needless chart update: the trace
    // timer asks for the same two colours on every tick.
    if (Series(s)->color() != c) Series(s)->setColor(c);
  }
  void AddPoint(CalibrationSeries s, double x, double y) override {
    Series(s)->append(x, y);
    // The value axes do not grow by themselves when a point is appended, so the ranges are
    // refitted each time. The refit walks the points of all six series, so its cost rises with the
    // length of the curves.
    RescaleChart2();
  }
  // Fits both axes to the points of all six series together. Points (2,5) and (10,-3) give x from
  // 2 to 10 and y from -3 to 5. With no points at all both axes keep 0 to 1.
  void RescaleChart2() {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    bool any = false;
    for (QLineSeries* s : f.Chart2Series) {
      for (const QPointF& p : s->points()) {
        // The first point replaces the starting bounds instead of being merged with them;
        // otherwise 0 and 1 would stay inside the range and squeeze curves that lie far from zero.
        if (!any) {
          x0 = x1 = p.x();
          y0 = y1 = p.y();
          any = true;
        }
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
      }
    }
    // A single point or a flat line would give a range of zero width, so the upper end is moved up
    // by one: if y is 7 throughout, the axis runs from 7 to 8.
    if (x1 <= x0) x1 = x0 + 1;
    if (y1 <= y0) y1 = y0 + 1;
    f.Chart2->axes(Qt::Horizontal).front()->setRange(x0, x1);
    f.Chart2->axes(Qt::Vertical).front()->setRange(y0, y1);
  }
  // Three gauges are matched by name and any other value falls through to CGaugeMin, so a new
  // CalibrationGauge enumerator needs its own branch here or it will drive the init gauge.
  void SetGauge(CalibrationGauge g, int percent) override {
    QProgressBar* bar = g == CalibrationGauge::CalX           ? f.CGaugeCalX
                        : g == CalibrationGauge::CalY         ? f.CGaugeCalY
                        : g == CalibrationGauge::PreheatCoils ? f.CGaugePreheatCoils
                                                              : f.CGaugeMin;
    // QProgressBar ignores a value outside its range and would keep showing the old one. Clamping
    // makes 104 appear as 100 instead.
    bar->setValue(std::clamp(percent, 0, 100));
  }
  void SetProgressText(const std::string& text) override { f.LabelProgress->setText(Q(text)); }
  void SetWarmUpTime(const std::string& text) override { f.LabelInitProgress->setText(Q(text)); }
  void SetDrift(const std::string& text) override { f.LabelDriftXY->setText(Q(text)); }
  void Memo(const std::string& line) override { f.Memo1->Add(line); }
  void InfoLog(const std::string& line) override { LogLine(line); }
  void Notice(bool show, const std::string& l1, const std::string& l2,
              const std::string& l3) override {
    ShowDownloadNotice(show, l1, l2, l3);
  }
  // Starting a timer that already runs begins its interval anew, so the next tick comes one full
  // interval after this call.
  void CalibrateTimerEnabled(bool on) override {
    if (on)
      f.TimerCalibrate->start();
    else
      f.TimerCalibrate->stop();
  }
  void WarmUpTimerEnabled(bool on) override {
    if (on)
      f.TimerInitWarmUp->start();
    else
      f.TimerInitWarmUp->stop();
  }
  // Takes the same way as the menu command. The outcome comes back through StoreTestImageResult,
  // which sets the flag that TestImageFlag reports.
  void AcquireTestImage() override { f.AcquireTestImage1Click(); }
  void AcquireCalibrationImage(int kind) override { RequestCalibrationTestImage(kind); }
  // Belongs before a new request for a test image: the flag stays set after an earlier result, and
  // a machine that polls it would take that old result for the new one.
  void ClearTestImageFlag() override { f.testImageDone_ = false; }
  bool TestImageFlag() override { return f.testImageDone_; }
  // These are the figures of the last StoreTestImageResult, so they belong to the current image
  // only once TestImageFlag has turned true again.
  void FlickerFigures(int& h, int& v) override {
    h = f.flicker_[0];
    v = f.flicker_[1];
  }
};

// The order matters. links_ exists first because the calibration is built on it, and the
// calibration exists before the controls because their signal handlers and SyncSettings use it.
// FormCreate needs every control and menu item in place.
TFormAutoCalibration::TFormAutoCalibration(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), links_(std::make_unique<Links>(*this)) {
  // One adapter object fills four of the five roles the machine asks for; only the record store
  // comes from elsewhere. The machine works through *links_, so links_ must not be replaced while
  // calibration_ is in use.
  calibration_ = std::make_unique<sensorshift::ActuatorCalibration>(
      *links_, *links_, *links_, CalibrationRecordStoreLink(), *links_);
  BuildControls();
  BuildMenus();
  NameControls();
  FormCreate();
  // From here on camera frames reach the measurement. Registration comes last, after FormCreate
  // has passed the area and colour settings to it.
  RegisterAutoCalibrationHook(&AutoCalibrationFrameHook);
}

// The hook goes first, so that no further frames are handed over, then the measurement is switched
// off, since it outlives the window. Clearing the global pointer sends the free functions back to
// their answers for a missing window.
TFormAutoCalibration::~TFormAutoCalibration() {
  RegisterAutoCalibrationHook(nullptr);
  CalibrationProfiles().Active = false;
  if (FormAutoCalibration == this) FormAutoCalibration = nullptr;
}

namespace {

// The bar has no parent yet; the layout it is added to provides one. The colour goes into the
// style sheet as a hex name, so kGreen becomes "#00a000".
QProgressBar* Gauge(const QColor& colour) {
  auto* bar = new QProgressBar;
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(true);
  bar->setStyleSheet(QString("QProgressBar::chunk { background: %1; }").arg(colour.name()));
  return bar;
}

// Both axes are added here because AddSeries takes the first horizontal and the first vertical
// axis of the chart. The chart owns the axes once they are added.
QChart* MakeChart(const QString& title, const QString& xTitle, const QString& yTitle) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  auto* x = new QValueAxis;
  x->setTitleText(xTitle);
  auto* y = new QValueAxis;
  y->setTitleText(yTitle);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  return chart;
}

// The focus panel: a label that reports a click (press and release on it).
class TFocusPanel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override { pressed_ = e->button() == Qt::LeftButton; }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A click counts only when the left button went down on the label and is released inside it.
    // Dragging off the label before letting go cancels it, as with a push button.
    const bool click = pressed_ && e->button() == Qt::LeftButton &&
                       rect().contains(e->position().toPoint());
    pressed_ = false;
    if (click && OnClick) OnClick();
  }

 private:
  bool pressed_ = false;
};

// The series must be in the chart before it is attached, because an axis can only be attached to a
// series of the same chart. The chart then owns the series, and the returned pointer is for access
// only.
QLineSeries* AddSeries(QChart* chart, const QColor& colour) {
  auto* s = new QLineSeries;
  s->setColor(colour);
  chart->addSeries(s);
  s->attachAxis(chart->axes(Qt::Horizontal).front());
  s->attachAxis(chart->axes(Qt::Vertical).front());
  return s;
}

}  // namespace

// Creates every control and timer. Widgets made without a parent get one from the layout they are
// added to, and the top layout belongs to the window, so deleting the window frees the whole tree.
// calibration_ must already exist, since some handlers connected here write to it.
void TFormAutoCalibration::BuildControls() {
  setWindowTitle("AutoCalibration");
  auto* top = new QVBoxLayout(this);
  MainMenu1 = new QMenuBar(this);
  top->setMenuBar(MainMenu1);

  auto* body = new QHBoxLayout;
  top->addLayout(body);
  auto* left = new QVBoxLayout;
  body->addLayout(left, 1);

  auto* buttons = new QHBoxLayout;
  BitBtnCalibrate = new QPushButton("Calibrate");
  BitBtn1 = new QPushButton("Optimize");
  buttons->addWidget(BitBtnCalibrate);
  buttons->addWidget(BitBtn1);
  left->addLayout(buttons);
  connect(BitBtnCalibrate, &QPushButton::clicked, this, [this] { BitBtnCalibrateClick(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  auto* gauges = new QHBoxLayout;
  GroupBoxInit = new QGroupBox(" Init Progress ");
  {
    auto* l = new QVBoxLayout(GroupBoxInit);
    CGaugeMin = Gauge(Qt::darkGray);
    LabelInitProgress = new QLabel("00:00");
    LabelDriftXY = new QLabel("(,)");
    CheckBoxInitProgress = new QCheckBox("On");
    CheckBoxInitProgress->setChecked(true);
    CheckBoxInitProgress->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(CGaugeMin), static_cast<QWidget*>(LabelInitProgress),
                       static_cast<QWidget*>(LabelDriftXY),
                       static_cast<QWidget*>(CheckBoxInitProgress)})
      l->addWidget(w);
  }
  GroupBoxCalProgress = new QGroupBox(" Calibration Progress ");
  {
    auto* l = new QVBoxLayout(GroupBoxCalProgress);
    CGaugeCalX = Gauge(kGreen);
    CGaugeCalY = Gauge(kBlue);
    l->addWidget(CGaugeCalX);
    l->addWidget(CGaugeCalY);
  }
  GroupBoxCrossTalkEstimation = new QGroupBox(" PWM Usage ");
  {
    auto* l = new QVBoxLayout(GroupBoxCrossTalkEstimation);
    CGaugeMaxPWMX = Gauge(kGreen);
    CGaugeMaxPWMY = Gauge(kBlue);
    LabelUsagePWM = new QLabel("(,)");
    l->addWidget(CGaugeMaxPWMX);
    l->addWidget(CGaugeMaxPWMY);
    l->addWidget(LabelUsagePWM);
    // The box is disabled only against user input; SetPwm still updates its two gauges and its
    // label.
    GroupBoxCrossTalkEstimation->setEnabled(false);
  }
  GroupBoxPreheat = new QGroupBox(" Coils ");
  {
    auto* l = new QVBoxLayout(GroupBoxPreheat);
    CGaugePreheatCoils = Gauge(Qt::red);
    CheckBoxPrehheatcoils = new QCheckBox("Enabled");
    l->addWidget(CGaugePreheatCoils);
    l->addWidget(CheckBoxPrehheatcoils);
    // The box is hidden but still live: its unticked check box is what SyncSettings copies into
    // PreheatCoils, so preheating is off unless code ticks it.
    GroupBoxPreheat->hide();
    connect(CheckBoxPrehheatcoils, &QCheckBox::toggled, this,
            [this](bool on) { calibration_->PreheatCoils = on; });
  }
  for (QGroupBox* g : {GroupBoxInit, GroupBoxCalProgress, GroupBoxCrossTalkEstimation, GroupBoxPreheat})
    gauges->addWidget(g);
  left->addLayout(gauges);

  auto* focus = new QHBoxLayout;
  auto* panel = new TFocusPanel("Focus");
  panel->OnClick = [this] { PanelFocusClick(); };
  PanelFocus = panel;
  PanelFocus->setAutoFillBackground(true);
  PanelFocus->setMinimumWidth(60);
  ProgressBarFocus = new QProgressBar;
  ProgressBarFocus->setRange(0, 100);
  ButtonResetFocus = new QPushButton("Reset Focus >>");
  focus->addWidget(PanelFocus);
  focus->addWidget(ProgressBarFocus, 1);
  focus->addWidget(ButtonResetFocus);
  left->addLayout(focus);
  connect(ButtonResetFocus, &QPushButton::clicked, this, [this] { ButtonResetFocusClick(); });

  // Series4 carries the horizontal profile and Series5 the vertical one; PlotProfile scales the
  // value axis to the higher of the two.
  Chart1 = MakeChart("Pixel Value", "Pixel Position", "Pixel Value");
  Series4 = AddSeries(Chart1, kGreen);
  Series5 = AddSeries(Chart1, kBlue);
  Chart1View = new QChartView(Chart1);
  left->addWidget(Chart1View, 1);
  auto* colours = new QHBoxLayout;
  LabelColorX = new QLabel("X");
  LabelColorX->setStyleSheet("color: rgb(0,160,0)");
  LabelColorY = new QLabel("Y");
  LabelColorY->setStyleSheet("color: blue");
  colours->addWidget(LabelColorX);
  colours->addWidget(LabelColorY);
  colours->addStretch();
  left->addLayout(colours);

  Chart2 = MakeChart("Pixel Shift vs. PWM Value", "PWM Value", "");
  // Each drawing sets the colours it needs; these are the sweep's.
  LineSeries1 = AddSeries(Chart2, kGreen);
  LineSeries2 = AddSeries(Chart2, kBlue);
  Series1 = AddSeries(Chart2, kBlue);
  Series2 = AddSeries(Chart2, Qt::magenta);
  Series3 = AddSeries(Chart2, Qt::magenta);
  Series6 = AddSeries(Chart2, kBlue);
  // This order gives the CalibrationSeries values their meaning as indices. Other methods also use
  // bare positions, such as 0 and 1 for LineSeries1 and LineSeries2, so an entry must not be
  // moved.
  QLineSeries* const series2[6] = {LineSeries1, LineSeries2, Series1, Series2, Series3, Series6};
  std::copy(std::begin(series2), std::end(series2), Chart2Series);
  Chart2View = new QChartView(Chart2);
  left->addWidget(Chart2View, 1);
  LabelProgress = new QLabel;
  left->addWidget(LabelProgress);

  Memo1 = new TMemo;
  Memo1->OnDblClick = [this] { Memo1DblClick(); };
  body->addWidget(Memo1);

  // The two hidden spin edits serve as value holders. This one supplies the smoothing argument
  // that TakeProfiles gets on each tick, kept within 1 to 32.
  CSpinEditFirFilterCoef = new QSpinBox(this);
  CSpinEditFirFilterCoef->setRange(1, 32);
  CSpinEditFirFilterCoef->setValue(2);
  CSpinEditFirFilterCoef->hide();
  CSpinEditCalCnt = new QSpinBox(this);
  // The spin edit cuts larger numbers to 1000, which is just enough for the "1000 times" command.
  // A longer loop would need a wider range here too.
  CSpinEditCalCnt->setRange(0, 1000);
  CSpinEditCalCnt->setValue(0);
  CSpinEditCalCnt->hide();
  // Keeps LoopCount equal to the spin edit whoever changes it, be it a loop command or the
  // countdown in StartNextCalibration.
  connect(CSpinEditCalCnt, &QSpinBox::valueChanged, this,
          [this](int v) { calibration_->LoopCount = v; });

  // Builds a timer owned by the window and bound to a member function. The interval is in
  // milliseconds, and a timer created as not running waits for an explicit start.
  auto timer = [this](int ms, bool running, void (TFormAutoCalibration::*handler)()) {
    auto* t = new QTimer(this);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this, [this, handler] { (this->*handler)(); });
    if (running) t->start();
    return t;
  };
  // Runs from creation on, also while the window is hidden, because its handler has trace lines to
  // pass to the log as well as curves to draw.
  TimerAutoCalibration = timer(250, true, &TFormAutoCalibration::TimerAutoCalibrationTimer);
  TimerCalibrate = timer(500, true, &TFormAutoCalibration::TimerCalibrateTimer);
  // Started and stopped only by the "Trace" command, while the warm-up timer below waits for the
  // calibration to enable it through Links.
  TimerFixPoint = timer(500, false, &TFormAutoCalibration::TimerFixPointTimer);
  TimerInitWarmUp = timer(1000, false, &TFormAutoCalibration::TimerInitWarmUpTimer);
}

// Builds the menu tree with two local helpers: item for single commands and radio for groups of
// which at most one entry is ticked. The ticks given here are the defaults that FormCreate and
// SyncSettings later read or replace.
void TFormAutoCalibration::BuildMenus() {
  using F = TFormAutoCalibration;
  using Handler = void (F::*)();
  // With a null handler the item keeps Qt's own behaviour and flips its tick on a click; such
  // items are read later or watched through their toggled signal. Items with a handler follow the
  // sequence below.
  auto item = [this](QMenu* menu, const char* caption, Handler handler, bool checkable = false,
                     bool checked = false) {
    QAction* a = menu->addAction(caption);
    a->setCheckable(checkable);
    a->setChecked(checked);
    if (!handler) return a;
    // For a ticked item a click runs so: Qt clears the tick, this lambda restores it, and the
    // handler's Toggle clears it for good. A handler for a checkable item must therefore set the
    // tick itself, or the click has no visible effect.
    connect(a, &QAction::triggered, this, [this, a, handler] {
      // Checkable items tick themselves on a click; the handlers set the ticks.
      if (a->isCheckable()) a->setChecked(!a->isChecked());
      (this->*handler)();
    });
    return a;
  };
  struct RadioItem {
    QAction* F::*member;
    const char* caption;
    Handler handler;
  };
  // Fills the group array in the order of the list while also setting the named members.
  // FormCreate pairs that array with a value table by index, so the list and its table must be
  // changed together, and the array must have room for every entry.
  auto radio = [&](QMenu* menu, std::initializer_list<RadioItem> items, QAction** group) {
    auto* exclusive = new QActionGroup(this);
    // The optional policy lets a click clear the ticked entry too, so the lambda's undo fits here
    // as well. It also allows a group without a tick, which is what a stored value outside the
    // table leads to.
    exclusive->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const RadioItem& r : items) {
      QAction* a = item(menu, r.caption, r.handler, true);
      exclusive->addAction(a);
      this->*r.member = *group++ = a;
    }
  };

  QMenu* file = MainMenu1->addMenu("&File");
  SaveConfiguration1 = item(file, "Save Configuration", &F::SaveConfiguration1Click);
  SaveGraphs1 = item(file, "Save Graph's", &F::SaveGraphs1Click);

  QMenu* cal = MainMenu1->addMenu("&Calibrate");
  CalibrateNow1 = item(cal, "Calibrate Static Behaviour", &F::CalibrateNow1Click);
  CalibrateNow1->setShortcut(QKeySequence("Ctrl+C"));
  CalibrateDynamicBehaviour1 =
      item(cal, "Calibrate Dynamic Behaviour", &F::CalibrateDynamicBehaviour1Click);
  CancelCalibration1 = item(cal, "Cancel Calibration", &F::CancelCalibration1Click);
  CancelCalibration1->setShortcut(QKeySequence("Ctrl+X"));
  AcquireTestImage1 = item(cal, "Acquire Test Image", &F::AcquireTestImage1Click);
  FastCheck1 = item(cal, "Fast Check", &F::FastCheck1Click);

  QMenu* settings = MainMenu1->addMenu("&Settings");
  Focusdetermination1 =
      item(settings, "Focus determination", &F::Focusdetermination1Click, true, true);
  radio(settings->addMenu("Calibration Base Position"),
        {{&F::N0pix1, "0.0 pix", &F::N0pix1Click},
         {&F::N05pix1, "0.5 pix", &F::N05pix1Click},
         {&F::N10pix1, "1.0 pix", &F::N10pix1Click},
         {&F::N15pix1, "1.5 pix", &F::N15pix1Click},
         {&F::N20pix1, "2.0 pix", &F::N20pix1Click}},
        BasePositionItems);
  QMenu* settle = settings->addMenu("Temperature Settle Time");
  Adaptive1 = item(settle, "Adaptive", &F::Adaptive1Click, true);
  PositionTolerance1 = settle->addMenu("Position Tolerance");
  radio(PositionTolerance1,
        {{&F::N000pix1, "0.00 pix", &F::N000pix1Click},
         {&F::N005pix1, "0.05 pix", &F::N005pix1Click},
         {&F::N010pix1, "0.10 pix", &F::N010pix1Click},
         {&F::N015pix1, "0.15 pix", &F::N015pix1Click},
         {&F::N020pix1, "0.20 pix", &F::N020pix1Click}},
        ToleranceItems);
  radio(settle->addMenu("Time"),
        {{&F::N0min1, "0 min", &F::N0min1Click},
         {&F::N1min1, "1 min", &F::N1min1Click},
         {&F::N5min1, "5 min", &F::N5min1Click},
         {&F::N10min1, "10 min", &F::N10min1Click},
         {&F::N15min1, "15 min", &F::N15min1Click},
         {&F::N30min1, "30 min", &F::N30min1Click},
         {&F::N45min1, "45 min", &F::N45min1Click},
         {&F::N60min1, "60 min", &F::N60min1Click}},
        SettleTimeItems);
  QMenu* check = settings->addMenu("Check ...");
  CheckSuspensionCrossTalk1 = item(check, "Suspension Cross Talk", nullptr, true, true);
  CheckMovementScheme1 = item(check, "Movement Scheme", nullptr, true, true);
  // These two items have no handler, so the engine is told through toggled, which also fires when
  // code changes the tick.
  connect(CheckSuspensionCrossTalk1, &QAction::toggled, this,
          [this](bool on) { calibration_->CheckSuspensionCrossTalk = on; });
  connect(CheckMovementScheme1, &QAction::toggled, this,
          [this](bool on) { calibration_->CheckMovementScheme = on; });
  QMenu* fast = settings->addMenu("Fast ...");
  Veryfast1 = item(fast, "Calibrate", &F::Veryfast1Click, true, true);
  SuspensionCrossTalkEstimateFast =
      item(fast, "Suspension Cross Talk", &F::SuspensionCrossTalkEstimateFastClick, true, true);
  // Hidden but ticked, so SyncSettings still passes CrossTalkEstimateFast as true.
  SuspensionCrossTalkEstimateFast->setVisible(false);

  Advanced1 = settings->addMenu("Advanced ...");
  // Stays hidden unless FormCreate finds the engineering access level. The items inside are built
  // in either case, so the code can read their ticks without asking.
  Advanced1->menuAction()->setVisible(false);
  QMenu* loop = Advanced1->addMenu("Loop Calibration");
  N10times1 = item(loop, "10 times", &F::N10times1Click);
  N100times1 = item(loop, "100 times", &F::N100times1Click);
  N1000times1 = item(loop, "1000 times", &F::N1000times1Click);
  QMenu* advSettings = Advanced1->addMenu("Settings ...");
  MarkCalibrationArea1 =
      item(advSettings, "Mark Calibration Area", &F::MarkCalibrationArea1Click, true, true);
  UseonlyGreen1 = item(advSettings, "Use only Green", &F::UseonlyGreen1Click, true, true);
  QMenu* measure = Advanced1->addMenu("Measure...");
  Createfixpoint1 = item(measure, "Create Fixpoint", &F::Createfixpoint1Click);
  Createfixpoint1->setShortcut(QKeySequence("Shift+F1"));
  Measuremovement1 = item(measure, "Trace", &F::Measuremovement1Click, true);
  Measuremovement1->setShortcut(QKeySequence("Shift+F2"));
  CreatefixpointRestart1 =
      item(measure, "Create Fixpoint + Restart Trace", &F::CreatefixpointRestart1Click);
  CreatefixpointRestart1->setShortcut(QKeySequence("Shift+F3"));
  Test1 = item(Advanced1, "Test", &F::Test1Click);

  QMenu* test = settings->addMenu("Test");
  test->menuAction()->setVisible(false);
  Notifymessage1 = item(test, "Notify message", &F::Notifymessage1Click);
  IncXandDownload1 = item(test, "Inc X and Download", &F::IncXandDownload1Click);

  // Starts unticked and hidden; FormCreate shows and ticks it at the engineering access level. It
  // has no handler, and RealQuenforChecked reads its tick when asked.
  RealQuenfor = item(settings, "Real Quenfor :-)", nullptr, true, false);
  RealQuenfor->setVisible(false);
  QMenu* modes = settings->addMenu("Image Modes");
  OriginalMarloModes1 = item(modes, "Original Marlo Modes", nullptr, true, true);
  Image9i3x3Mode1 = item(modes, "9 Image 3x3 Mode", &F::Image9i3x3Mode1Click, true, true);
  Image4i2x2Mode1 = item(modes, "4 Image 2x2 Mode", &F::Image4i2x2Mode1Click, true, true);
  Image3i1x1Mode1 =
      item(modes, "3 Image Noise Reduction Mode", &F::Image3i1x1Mode1Click, true, true);

  // The window's shortcuts work while it has the focus, also those of items in
  // hidden menus ("Advanced ...").
  std::function<void(QMenu*)> addItems = [this, &addItems](QMenu* menu) {
    // Walks the submenus recursively and registers each command with the window itself. The lambda
    // captures itself by reference, which holds because it is only called before this method
    // returns.
    for (QAction* a : menu->actions()) {
      if (a->menu())
        addItems(a->menu());
      else if (!a->isSeparator())
        addAction(a);
    }
  };
  for (QAction* top : MainMenu1->actions())
    if (top->menu()) addItems(top->menu());
}

// Gives each control its member name as object name, so it can be found by that name at run time.
// The macro dereferences the pointer, so this must run after BuildControls and BuildMenus, and a
// new member needs to be created there before it is listed here.
void TFormAutoCalibration::NameControls() {
#define QF_NAME(member) member->setObjectName(#member)
  setObjectName("FormAutoCalibration");
  QF_NAME(MainMenu1);
  QF_NAME(BitBtnCalibrate);
  QF_NAME(BitBtn1);
  QF_NAME(GroupBoxInit);
  QF_NAME(CGaugeMin);
  QF_NAME(LabelInitProgress);
  QF_NAME(LabelDriftXY);
  QF_NAME(CheckBoxInitProgress);
  QF_NAME(GroupBoxCalProgress);
  QF_NAME(CGaugeCalX);
  QF_NAME(CGaugeCalY);
  QF_NAME(GroupBoxCrossTalkEstimation);
  QF_NAME(CGaugeMaxPWMX);
  QF_NAME(CGaugeMaxPWMY);
  QF_NAME(LabelUsagePWM);
  QF_NAME(GroupBoxPreheat);
  QF_NAME(CGaugePreheatCoils);
  QF_NAME(CheckBoxPrehheatcoils);
  QF_NAME(Chart1);
  QF_NAME(Series4);
  QF_NAME(Series5);
  QF_NAME(LabelColorX);
  QF_NAME(LabelColorY);
  QF_NAME(Chart2);
  QF_NAME(LabelProgress);
  QF_NAME(LineSeries1);
  QF_NAME(LineSeries2);
  QF_NAME(Series1);
  QF_NAME(Series2);
  QF_NAME(Series3);
  QF_NAME(Series6);
  QF_NAME(Memo1);
  QF_NAME(PanelFocus);
  QF_NAME(ProgressBarFocus);
  QF_NAME(ButtonResetFocus);
  QF_NAME(CSpinEditFirFilterCoef);
  QF_NAME(CSpinEditCalCnt);
  QF_NAME(TimerAutoCalibration);
  QF_NAME(TimerCalibrate);
  QF_NAME(TimerFixPoint);
  QF_NAME(TimerInitWarmUp);
  QF_NAME(SaveConfiguration1);
  QF_NAME(SaveGraphs1);
  QF_NAME(CalibrateNow1);
  QF_NAME(CalibrateDynamicBehaviour1);
  QF_NAME(CancelCalibration1);
  QF_NAME(AcquireTestImage1);
  QF_NAME(FastCheck1);
  QF_NAME(Focusdetermination1);
  QF_NAME(N0pix1);
  QF_NAME(N05pix1);
  QF_NAME(N10pix1);
  QF_NAME(N15pix1);
  QF_NAME(N20pix1);
  QF_NAME(Adaptive1);
  QF_NAME(PositionTolerance1);
  QF_NAME(N000pix1);
  QF_NAME(N005pix1);
  QF_NAME(N010pix1);
  QF_NAME(N015pix1);
  QF_NAME(N020pix1);
  QF_NAME(N0min1);
  QF_NAME(N1min1);
  QF_NAME(N5min1);
  QF_NAME(N10min1);
  QF_NAME(N15min1);
  QF_NAME(N30min1);
  QF_NAME(N45min1);
  QF_NAME(N60min1);
  QF_NAME(CheckSuspensionCrossTalk1);
  QF_NAME(CheckMovementScheme1);
  QF_NAME(Veryfast1);
  QF_NAME(SuspensionCrossTalkEstimateFast);
  QF_NAME(Advanced1);
  QF_NAME(N10times1);
  QF_NAME(N100times1);
  QF_NAME(N1000times1);
  QF_NAME(MarkCalibrationArea1);
  QF_NAME(UseonlyGreen1);
  QF_NAME(Createfixpoint1);
  QF_NAME(Measuremovement1);
  QF_NAME(CreatefixpointRestart1);
  QF_NAME(Test1);
  QF_NAME(Notifymessage1);
  QF_NAME(IncXandDownload1);
  QF_NAME(RealQuenfor);
  QF_NAME(OriginalMarloModes1);
  QF_NAME(Image9i3x3Mode1);
  QF_NAME(Image4i2x2Mode1);
  QF_NAME(Image3i1x1Mode1);
#undef QF_NAME
}

// Brings the stored settings into the menus, applies the access level and ends by handing
// everything to the engines. Ticks set by code do not raise triggered, so restoring them writes
// nothing back to the registry.
void TFormAutoCalibration::FormCreate() {
  Memo1->Clear();
  calibration_->PwmX = calibration_->PwmY = 0;
  const bool adaptive = TFormRegistry::ReadIntegerDef("TemperatureSettleTimeAdaptive", 1) != 0;
  Adaptive1->setChecked(adaptive);
  PositionTolerance1->setEnabled(adaptive);
  // Ticks the entry whose table value equals the stored one and unticks the rest. A stored value
  // that the table does not hold leaves the whole group without a tick.
  auto check = [](QAction* const* items, const int* values, int n, int value) {
    for (int i = 0; i < n; ++i) items[i]->setChecked(values[i] == value);
  };
  check(ToleranceItems, kTolerances, 5, TFormRegistry::ReadIntegerDef("PixelTolerance", 100));
  // The fallback for a missing entry depends on the mode read above: 5 minutes when adaptive, 30
  // when not. A stored time is used as it is in both modes.
  check(SettleTimeItems, kSettleTimes, 8,
        TFormRegistry::ReadIntegerDef("TemperatureSettleTime", adaptive ? 5 : 30));
  check(BasePositionItems, kBasePositions, 5,
        TFormRegistry::ReadIntegerDef("CalibrationBasePosition", 100));
  setWindowTitle(" QvxView AutoCalibration");
  Chart2->axes(Qt::Vertical).front()->setTitleText("PixelShift (x20)");
  LabelProgress->clear();
  // Hidden for ordinary users, yet it still receives the calibration's lines, because Links and
  // the commands add to it without asking whether it is visible.
  Memo1->hide();
  Memo1->Clear();
  resize(640, 661);
  // The access level is read once, at creation. A later change of level does not alter this
  // window's menus or memo until the window is created anew.
  if (TFormLockApp::GetAccessLevel() == EngineeringCode) {
    resize(874, 661);
    Memo1->show();
    Advanced1->menuAction()->setVisible(true);
    RealQuenfor->setVisible(true);
    RealQuenfor->setChecked(true);
  }
  // Must come last, because the ticks above may have changed since the menus were built.
  SyncSettings();
}

// Copies the controls' state into the calibration and the profile measurement. The click handlers
// already pass on single changes; this full copy before each start covers ticks and values that
// were set by code.
void TFormAutoCalibration::SyncSettings() {
  sensorshift::ActuatorCalibration& c = *calibration_;
  c.FocusDetermination = Focusdetermination1->isChecked();
  c.CheckMovementScheme = CheckMovementScheme1->isChecked();
  c.CheckSuspensionCrossTalk = CheckSuspensionCrossTalk1->isChecked();
  c.CrossTalkEstimateFast = SuspensionCrossTalkEstimateFast->isChecked();
  c.PreheatCoils = CheckBoxPrehheatcoils->isChecked();
  c.LoopCount = CSpinEditCalCnt->value();
  // The memo and drift texts with decimals, as the shift label beside them.
  c.DecimalPoint = LocaleDecimalSeparator();
  CalibrationProfiles().UseOnlyGreen = UseonlyGreen1->isChecked();
  CalibrationProfiles().MarkArea = MarkCalibrationArea1->isChecked();
}

void TFormAutoCalibration::FormShow() {
  CalibrationProfiles().Active = true;
  show();
}

// Closing also switches the measurement off. The answer is always true, so closeEvent goes on to
// FormClose each time.
bool TFormAutoCalibration::FormCloseQuery() {
  CalibrationProfiles().Active = false;
  return true;
}

// Switches the measurement on again for every way of showing the window, not just through
// FormShow, to match the switch-off on closing.
void TFormAutoCalibration::showEvent(QShowEvent* event) {
  CalibrationProfiles().Active = true;
  QWidget::showEvent(event);
}

// The global pointer stays valid after a close, so the next ShowAutoCalibrationWindow reuses this
// window with its settings and curves.
void TFormAutoCalibration::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery())
    FormClose(event);
  else
    event->ignore();
}

void TFormAutoCalibration::FormClose(QCloseEvent* event) {
  // Hidden, not destroyed: the timers and the procedures keep running.
  event->accept();
}

// ---- Profile measurement ---------------------------------------------------------------------

void TFormAutoCalibration::PlotProfile(QLineSeries* series, const std::int16_t* samples, int n) {
  QList<QPointF> points;
  points.reserve(n);
  for (int i = 0; i < n; ++i) points.append(QPointF(i, samples[i]));
  // Replacing all points in one call updates the chart once instead of once per sample.
  series->replace(points);
  // Both profiles share one scale, so their heights can be compared: peaks of 300 and 180 give an
  // axis from 0 to 300. Starting at 1 keeps the range from collapsing when the samples are all
  // zero or negative.
  int top = 1;
  for (QLineSeries* s : {Series4, Series5})
    for (const QPointF& p : s->points()) top = std::max(top, int(p.y()));
  Chart1->axes(Qt::Horizontal).front()->setRange(0, sensorshift::kProfileWidth);
  Chart1->axes(Qt::Vertical).front()->setRange(0, top);
}

void TFormAutoCalibration::TimerAutoCalibrationTimer() {
  sensorshift::ProfileMeasurement& p = CalibrationProfiles();
  // Trace lines gathered by the measurement are written to the log from this timer, and before the
  // visibility test, so they are logged also while the window is hidden.
  for (const std::string& line : p.TakeTraceLines()) LogLine(line);
  // Profiles are taken whether or not they will be drawn; a hidden window skips only the plotting.
  // The two flags tell which of the smoothed curves is new.
  const auto taken = p.TakeProfiles(CSpinEditFirFilterCoef->value());
  if (!isVisible()) return;
  if (taken.horizontal) PlotProfile(Series4, p.SmoothedHorizontal.data(), p.HorizontalLength);
  if (taken.vertical) PlotProfile(Series5, p.SmoothedVertical.data(), p.VerticalLength);
}

// Stores the result together with the camera's serial number, so a later reader can tell which
// camera it belongs to. Without a main window the serial is stored as 0.
int TFormAutoCalibration::EstimateContrast(bool& under, bool& over) {
  const sensorshift::ContrastEstimate e = CalibrationProfiles().EstimateContrast();
  under = e.under;
  over = e.over;
  TFormRegistry::WriteInteger("EstimateContrast", e.contrast);
  TFormRegistry::WriteInteger("EstimateContrastSerNo",
                              FormMain ? int(FormMain->CameraSerialNumber()) : 0);
  return e.contrast;
}

// Reads the registry only, so it needs no window. Before the first estimate both values are 0.
void TFormAutoCalibration::GetContrastEstimate(int& contrast, int& serial) {
  serial = TFormRegistry::ReadIntegerDef("EstimateContrastSerNo", 0);
  contrast = TFormRegistry::ReadIntegerDef("EstimateContrast", 0);
}

void TFormAutoCalibration::MeasureFocus() {
  sensorshift::ProfileMeasurement& p = CalibrationProfiles();
  std::uint64_t figure = 0;
  // Without a new figure the panel and the bar keep their last display instead of dropping to
  // zero.
  if (!p.MeasureFocus(&figure)) return;
  // The figure counts as sharp above 94 percent of the reference FocusMax: with a reference of
  // 1000, a figure of 950 turns the panel lime and 900 turns it red.
  const bool sharp = double(figure) > 0.94 * double(p.FocusMax);
  PanelFocus->setStyleSheet(sharp ? "background: lime" : "background: red");
  // Shows the figure as a whole percentage of the reference, so 950 of 1000 gives 95. The lower
  // bound of 1 prevents a division by zero, and the upper limit keeps a figure above the reference
  // at 100.
  ProgressBarFocus->setValue(
      int(std::min<std::uint64_t>(100, figure * 100 / std::max<std::uint32_t>(1, p.FocusMax))));
}

void TFormAutoCalibration::CaptureReference() {
  CalibrationProfiles().CaptureReference();
}

// Measures against the captured reference and shows the shift in the progress label. Both the
// calibration, through Links, and the trace timer come this way.
bool TFormAutoCalibration::MeasureShift(int& dx, int& dy, bool absX, bool absY) {
  CalibrationProfiles().MeasureShift(dx, dy, absX, absY);
  const std::string point = LocaleDecimalSeparator();
  LabelProgress->setText(
      Q(sensorshift::ShiftLabelText(dx, dy, point.empty() ? '.' : point[0])));
  return true;
}

// ---- Actuators -------------------------------------------------------------------------------

bool TFormAutoCalibration::SetPwm(int x, int y) {
  // Values outside the 10-bit range are cut to its ends, so the position written and the display
  // below always show the same, permitted numbers.
  x = std::clamp(x, 0, 1023);
  y = std::clamp(y, 0, 1023);
  // The register tool writes the registers when a position changes; its controls, not a copy
  // here, know the position (they may have been moved by hand meanwhile).
  WriteActuatorPosition(x, y);
  // Integer percentage of full scale: 512 gives 51200 / 1023 = 50, and only 1023 itself gives 100.
  CGaugeMaxPWMX->setValue(x * 100 / 1023);
  CGaugeMaxPWMY->setValue(y * 100 / 1023);
  LabelUsagePWM->setText(QString("PWM (%1,%2)").arg(x).arg(y));
  return true;
}

// ---- Timers ------------------------------------------------------------------------------------

void TFormAutoCalibration::TimerCalibrateTimer() {
  calibration_->CalibrateTick();
}

void TFormAutoCalibration::TimerInitWarmUpTimer() {
  calibration_->WarmUpTick();
}

// Adds one sample of the movement trace: the shift from the captured reference, X in green and Y
// in blue.
void TFormAutoCalibration::TimerFixPointTimer() {
  int dx = 0, dy = 0;
  MeasureShift(dx, dy, false, false);
  // The number of points already drawn serves as the time, so the axis counts ticks, not seconds.
  // At 500 ms per tick, position 120 is about one minute after the start. It is read before the
  // new point is added, so a fresh trace begins at 0.
  const double t = double(Chart2Series[0]->count());
  links_->SetSeriesColour(CalibrationSeries::LineSeries1, SeriesColour::Green);
  links_->SetSeriesColour(CalibrationSeries::LineSeries2, SeriesColour::Blue);
  links_->AddPoint(CalibrationSeries::LineSeries1, t, dx);
  links_->AddPoint(CalibrationSeries::LineSeries2, t, dy);
  Chart2Series[int(CalibrationSeries::Series2)]->clear();
}

// ---- Commands ----------------------------------------------------------------------------------

void TFormAutoCalibration::CalibrateNow1Click() {
  SyncSettings();
  calibration_->CalibrateNow();
}

void TFormAutoCalibration::CalibrateDynamicBehaviour1Click() {
  SyncSettings();
  calibration_->StartOptimization();
}

void TFormAutoCalibration::CancelCalibration1Click() {
  calibration_->CancelCalibration();
}

void TFormAutoCalibration::FastCheck1Click() {
  SyncSettings();
  calibration_->FastCheck();
}

// Also called by the calibration through Links, so a change here affects automatic runs and not
// just the menu command.
void TFormAutoCalibration::AcquireTestImage1Click() {
  ClickAcquireTestImage();
}

void TFormAutoCalibration::SaveConfiguration1Click() {
  RunEepromBackup();
}

void TFormAutoCalibration::BitBtnCalibrateClick() {
  CalibrateNow1Click();
}

void TFormAutoCalibration::BitBtn1Click() {
  CalibrateDynamicBehaviour1Click();
}

void TFormAutoCalibration::IncXandDownload1Click() {
  CalibrateDynamicBehaviour1Click();
}

void TFormAutoCalibration::Notifymessage1Click() {
  ShowDownloadNotice(true, "Downloading Parameters...", "", "");
}

// Changing the tick from code does not raise triggered, so a handler can call this on its own item
// without being called again.
void TFormAutoCalibration::Toggle(QAction* item) {
  item->setChecked(!item->isChecked());
}

void TFormAutoCalibration::Focusdetermination1Click() {
  Toggle(Focusdetermination1);
  calibration_->FocusDetermination = Focusdetermination1->isChecked();
}

void TFormAutoCalibration::Veryfast1Click() {
  Toggle(Veryfast1);
  // Five times as many ticks when ticked, 100 ms against 500 ms. The new interval takes effect at
  // once on the running timer.
  TimerCalibrate->setInterval(Veryfast1->isChecked() ? 100 : 500);
  // The machine is told the interval as well and must always hold the timer's real value; changing
  // one without the other would put its idea of the tick length out of step.
  calibration_->CalibrateIntervalMs = TimerCalibrate->interval();
}

void TFormAutoCalibration::SuspensionCrossTalkEstimateFastClick() {
  Toggle(SuspensionCrossTalkEstimateFast);
  calibration_->CrossTalkEstimateFast = SuspensionCrossTalkEstimateFast->isChecked();
}

// Goes straight to the shared measurement, so it applies without a new calibration start.
void TFormAutoCalibration::MarkCalibrationArea1Click() {
  Toggle(MarkCalibrationArea1);
  CalibrationProfiles().MarkArea = MarkCalibrationArea1->isChecked();
}

void TFormAutoCalibration::UseonlyGreen1Click() {
  Toggle(UseonlyGreen1);
  CalibrationProfiles().UseOnlyGreen = UseonlyGreen1->isChecked();
}

// The image modes are read by the EEPROM window's download.
void TFormAutoCalibration::Image9i3x3Mode1Click() {
  Toggle(Image9i3x3Mode1);
}

void TFormAutoCalibration::Image4i2x2Mode1Click() {
  Toggle(Image4i2x2Mode1);
}

void TFormAutoCalibration::Image3i1x1Mode1Click() {
  Toggle(Image3i1x1Mode1);
}

// Only the mode flag is stored; the chosen settle time stays as it is. The tolerance submenu can
// be opened only in adaptive mode.
void TFormAutoCalibration::Adaptive1Click() {
  Toggle(Adaptive1);
  const bool on = Adaptive1->isChecked();
  TFormRegistry::WriteInteger("TemperatureSettleTimeAdaptive", on ? 1 : 0);
  PositionTolerance1->setEnabled(on);
}

// Sets the tick instead of toggling it, so a click on the entry already chosen leaves it chosen.
// The group clears the other entries, and the value is stored at once under the given name.
void TFormAutoCalibration::RadioSettingClick(QAction* item, const char* setting, int value) {
  item->setChecked(true);
  TFormRegistry::WriteInteger(setting, value);
}

// Base positions are stored in hundredths of a pixel, so 0.5 pix is written as 50 and 2.0 pix as
// 200.
void TFormAutoCalibration::N0pix1Click() {
  RadioSettingClick(N0pix1, "CalibrationBasePosition", 0);
}
void TFormAutoCalibration::N05pix1Click() {
  RadioSettingClick(N05pix1, "CalibrationBasePosition", 50);
}
void TFormAutoCalibration::N10pix1Click() {
  RadioSettingClick(N10pix1, "CalibrationBasePosition", 100);
}
void TFormAutoCalibration::N15pix1Click() {
  RadioSettingClick(N15pix1, "CalibrationBasePosition", 150);
}
void TFormAutoCalibration::N20pix1Click() {
  RadioSettingClick(N20pix1, "CalibrationBasePosition", 200);
}

// Tolerances are stored in thousandths of a pixel, unlike the base positions: 50 means 0.05 pix
// here but 0.5 pix there.
void TFormAutoCalibration::N000pix1Click() {
  RadioSettingClick(N000pix1, "PixelTolerance", 0);
}
void TFormAutoCalibration::N005pix1Click() {
  RadioSettingClick(N005pix1, "PixelTolerance", 50);
}
void TFormAutoCalibration::N010pix1Click() {
  RadioSettingClick(N010pix1, "PixelTolerance", 100);
}
void TFormAutoCalibration::N015pix1Click() {
  RadioSettingClick(N015pix1, "PixelTolerance", 150);
}
void TFormAutoCalibration::N020pix1Click() {
  RadioSettingClick(N020pix1, "PixelTolerance", 200);
}

// Settle times are stored in whole minutes.
void TFormAutoCalibration::N0min1Click() {
  RadioSettingClick(N0min1, "TemperatureSettleTime", 0);
}
void TFormAutoCalibration::N1min1Click() {
  RadioSettingClick(N1min1, "TemperatureSettleTime", 1);
}
void TFormAutoCalibration::N5min1Click() {
  RadioSettingClick(N5min1, "TemperatureSettleTime", 5);
}
void TFormAutoCalibration::N10min1Click() {
  RadioSettingClick(N10min1, "TemperatureSettleTime", 10);
}
void TFormAutoCalibration::N15min1Click() {
  RadioSettingClick(N15min1, "TemperatureSettleTime", 15);
}
void TFormAutoCalibration::N30min1Click() {
  RadioSettingClick(N30min1, "TemperatureSettleTime", 30);
}
void TFormAutoCalibration::N45min1Click() {
  RadioSettingClick(N45min1, "TemperatureSettleTime", 45);
}
void TFormAutoCalibration::N60min1Click() {
  RadioSettingClick(N60min1, "TemperatureSettleTime", 60);
}

// The count must be set before the start. Setting the spin edit updates LoopCount through its
// signal, and SyncSettings copies it once more, which covers a count that has not changed.
void TFormAutoCalibration::LoopCalibrationClick(int count) {
  CSpinEditCalCnt->setValue(count);
  CalibrateNow1Click();
}

void TFormAutoCalibration::N10times1Click() {
  LoopCalibrationClick(10);
}
void TFormAutoCalibration::N100times1Click() {
  LoopCalibrationClick(100);
}
void TFormAutoCalibration::N1000times1Click() {
  LoopCalibrationClick(1000);
}

void TFormAutoCalibration::Createfixpoint1Click() {
  CaptureReference();
  Memo1->Add("> FixPoint done...");
}

// Besides taking a new reference it empties all six curves, so a running trace goes on from time
// 0.
void TFormAutoCalibration::CreatefixpointRestart1Click() {
  CaptureReference();
  for (QLineSeries* s : Chart2Series) s->clear();
  Memo1->Add("> FixPoint done, and restart...");
}

void TFormAutoCalibration::Measuremovement1Click() {
  Toggle(Measuremovement1);
  if (Measuremovement1->isChecked()) {
    // Clearing matters beyond the looks: the trace takes its time from the point count, so
    // leftover points would shift its start.
    for (QLineSeries* s : Chart2Series) s->clear();
    Chart2->setTitle("Position vs. Time");
    Chart2->axes(Qt::Horizontal).front()->setTitleText("Time");
    Memo1->Add("> Measurement timer On...");
    TimerFixPoint->start();
  } else {
    Memo1->Add("> Measurement timer Off...");
    // Only the sampling ends. The curves, the chart title and the axis text stay, so the trace can
    // still be looked at.
    TimerFixPoint->stop();
  }
}

void TFormAutoCalibration::Test1Click() {
  SyncSettings();
  calibration_->StartCrossTalkEstimate();
}

// Puts the focus reference back to 100, so later figures are no longer judged against the
// sharpness reached before. A click on the focus panel does the same.
void TFormAutoCalibration::ButtonResetFocusClick() {
  CalibrationProfiles().FocusMax = 100;
}

void TFormAutoCalibration::PanelFocusClick() {
  CalibrationProfiles().FocusMax = 100;
}

void TFormAutoCalibration::Memo1DblClick() {
  Memo1->Clear();
}

// The figures are stored before the flag is set, so whoever sees the flag also finds the matching
// figures. A failed check sets it too, which lets a waiting calibration go on and judge the
// figures.
void TFormAutoCalibration::StoreTestImageResult(bool ok, int flickerH, int flickerV) {
  flicker_[0] = flickerH;
  flicker_[1] = flickerV;
  testImageDone_ = true;  // built and checked, whatever the verdict
  if (!ok) Memo1->Add("> Test image check failed");
}

void TFormAutoCalibration::StartNextCalibration() {
  // Counts down by one but not below zero: 10 becomes 9, and 0 stays 0. The start below does not
  // depend on the count, so the caller has to ask CalibrationRunsLeft before calling.
  CSpinEditCalCnt->setValue(std::max(0, CSpinEditCalCnt->value() - 1));
  // Straight on from where the last run left: no checks, no warm-up, the
  // base pair and the learned directions kept.
  SyncSettings();
  calibration_->StartCalibration();
}

// ---- Transfer-function graph -------------------------------------------------------------------

bool TFormAutoCalibration::SaveTransferFunctionGraph(const std::string& fileName) {
  sensorshift::EepromImage image;
  ULONG serial = 0;
  // Returns before the chart is touched, so a failed read from the camera leaves the displayed
  // curves as they were.
  if (!UploadRecordFromCamera(image, serial)) return false;
  double pwmX = 0, pwmY = 0;
  // Finds the PWM value on each axis at which the stored functions reach a shift of 20; the two
  // curves are drawn from 0 up to these values.
  sensorshift::FindPwmForShift(image, 20, 20, pwmX, pwmY);
  // Clears only LineSeries1, LineSeries2 and Series1. The other three keep their points and would
  // count in the scaling and show in the picture, so SaveGraphs1Click empties all six first.
  for (int i : {2, 0, 1}) Chart2Series[i]->clear();
  QList<QPointF> xs, ys;
  // The limit is truncated, so a found value of 412.7 gives the points 0 to 412. Each loop
  // evaluates both axes at the same value but keeps only its own.
  for (int p = 0; p <= int(pwmX); ++p) {
    double sx = 0, sy = 0;
    sensorshift::EvaluateTransferFunctions(image, p, sx, sy);
    xs.append(QPointF(p, sx));
  }
  for (int p = 0; p <= int(pwmY); ++p) {
    double sx = 0, sy = 0;
    sensorshift::EvaluateTransferFunctions(image, p, sx, sy);
    ys.append(QPointF(p, sy));
  }
  // X blue and Y green in this graph.
  links_->SetSeriesColour(CalibrationSeries::LineSeries1, SeriesColour::Blue);
  // The reverse of the sweep and the trace, where LineSeries1 is green. Those set their colours
  // again when they draw, so nothing needs restoring.
  links_->SetSeriesColour(CalibrationSeries::LineSeries2, SeriesColour::Green);
  Chart2Series[0]->replace(xs);
  Chart2Series[1]->replace(ys);
  // Replacing the points bypasses AddPoint and its scaling, so the axes have to be fitted here,
  // once for both curves.
  links_->RescaleChart2();
  Chart2->setTitle(
      QString("Quenfor - Pixelshift vs. PWM Transfer function (Camera #%1)").arg(serial));
  // The window may never have been shown and laid out, so the view is brought to at least 600 by
  // 300 to give the bitmap a usable size. A larger view keeps its size.
  Chart2View->resize(std::max(Chart2View->width(), 600), std::max(Chart2View->height(), 300));
  // Renders the view without needing it on screen. The format is named explicitly, so the file
  // name's extension has no say in it; a failed write returns false.
  return Chart2View->grab().save(QString::fromStdString(fileName), "BMP");
}

void TFormAutoCalibration::SaveGraphs1Click() {
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Save;
  // The suggested name carries the camera's serial number: 1234 gives "Transfer-1234.bmp".
  dialog.fileName = "Transfer-" + std::to_string(CurrentCameraSerial()) + ".bmp";
  dialog.filter = "Windows Bitmap (*.bmp)|*.BMP";
  // Empties all six curves so that none of a former drawing ends up in the saved picture. This
  // happens before the dialog opens, so the chart is empty after a cancel as well.
  for (QLineSeries* s : Chart2Series) s->clear();
  if (dialog.Execute()) SaveTransferFunctionGraph(dialog.fileName);
}

// ---- What the other windows use ----------------------------------------------------------------

void ShowAutoCalibrationWindow() {
  // Created on the first call and reused afterwards, which keeps the settings and a running
  // calibration across closing and reopening.
  if (!FormAutoCalibration) FormAutoCalibration = new TFormAutoCalibration;
  FormAutoCalibration->FormShow();
  FormAutoCalibration->raise();
}

// Reads the spin edit directly, so it follows both the loop commands and the countdown in
// StartNextCalibration.
int CalibrationRunsLeft() {
  return FormAutoCalibration ? FormAutoCalibration->CSpinEditCalCnt->value() : 0;
}

void StartNextCalibration() {
  if (FormAutoCalibration) FormAutoCalibration->StartNextCalibration();
}

// Creates the window if needed but does not show it, since the drawing relies on its chart.
// Creation also starts the window's timers and registers the frame hook.
bool SaveTransferFunctionGraph(const std::string& fileName) {
  if (!FormAutoCalibration) FormAutoCalibration = new TFormAutoCalibration;
  return FormAutoCalibration->SaveTransferFunctionGraph(fileName);
}

namespace {
// Takes a pointer to the menu item's member, so one function serves all five questions. The
// default is returned only while no window exists.
bool Checked(QAction* TFormAutoCalibration::*item, bool def) {
  return FormAutoCalibration ? (FormAutoCalibration->*item)->isChecked() : def;
}
}  // namespace

// The four mode questions default to true, the tick BuildMenus gives these items, so creating the
// window does not change the answer.
bool OriginalMarloModesChecked() {
  return Checked(&TFormAutoCalibration::OriginalMarloModes1, true);
}
bool Image9i3x3ModeChecked() {
  return Checked(&TFormAutoCalibration::Image9i3x3Mode1, true);
}
bool Image4i2x2ModeChecked() {
  return Checked(&TFormAutoCalibration::Image4i2x2Mode1, true);
}
bool Image3i1x1ModeChecked() {
  return Checked(&TFormAutoCalibration::Image3i1x1Mode1, true);
}
// Without a window the answer is false. A window created at the engineering access level ticks the
// item, so there the answer turns true on creation.
bool RealQuenforChecked() {
  return Checked(&TFormAutoCalibration::RealQuenfor, false);
}

// Without a window the result is dropped, as there is no calibration that could be waiting for it.
void StoreTestImageResult(bool ok, int flickerH, int flickerV) {
  if (FormAutoCalibration) FormAutoCalibration->StoreTestImageResult(ok, flickerH, flickerV);
}

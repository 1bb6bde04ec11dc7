/*
 * Builds a named widget that holds no controls.
 */
#include "viewer/frame/Unitfounder.h"

TFormFounder* FormFounder = nullptr;

TFormFounder::TFormFounder(QWidget* parent) : QWidget(parent) {
  setObjectName("FormFounder");
}

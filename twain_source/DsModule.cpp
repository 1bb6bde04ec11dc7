// The data source QuenforTwainDS: the TWAIN layer with its window, shown with
// Qt when the application runs a Qt event loop.
#include "twain_source/Udsuserinterface.h"
#include "twain_source/Udsview.h"

std::unique_ptr<TSourceWindow> CreateSourceWindow() {
  auto form = std::make_unique<TFormSource>();
  if (auto view = CreateSourceView(form.get())) form->AttachView(std::move(view));
  return form;
}

#pragma once
// The root views of each role, built from the placeholder pages until the
// pages' issues land.

#include "ui/app/startup.hpp"

namespace ui {

RootViews placeholderRootViews();

}  // namespace ui

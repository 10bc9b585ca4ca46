#pragma once
// The application window: a GtkApplication with one WebKit web view showing
// the embedded page on kiv://app/.

#include "shell/app.h"

namespace kiv {

// Runs the GTK application until its window closes; returns the exit status.
int run_window(App& app, int argc, char** argv);

}  // namespace kiv

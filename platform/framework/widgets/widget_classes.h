// Registers the windowing classes (TForm, TButton, TEdit, TLabel) and their
// properties with the global class registry, once. The application's
// Initialize calls it; a form class of the program registers itself with
// parent "TForm".
#pragma once

namespace tessel {

void RegisterWidgetClasses();

}  // namespace tessel

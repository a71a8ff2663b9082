// What a person does with the publisher's window on a real X display: bring
// it up from the tray, and end the publisher through "Finalizar..." answered yes.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/XDisplay.h"

// The main window's name as the window system knows it (a regular expression).
inline const std::string kMainWindowName = "^AmbreloTech Airlume - Stream: ";

// A point on the form itself, where a right click opens its menu: the top
// strip, right of the time on air.
TXPoint FormPoint(const TXGeometry& window);

// Right-clicks at the point (the window's form or the tray icon), chooses
// "Finalizar..." and answers the question yes. The moment of the answer, or
// nothing (with the reason) when a step did not come.
std::optional<std::chrono::steady_clock::time_point> ChooseFinalizar(const TXDisplay& x, TXPoint at,
                                                                     std::string& failed);

// The program's entry: builds the context, answers the window-less options, prepares the web
// engine's environment, settles the start address and title, and runs the application.
#pragma once

namespace kovra {

[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace kovra

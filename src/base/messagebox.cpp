#include "base/messagebox.h"

#include "platform/console.h"
#include "platform/text.h"

namespace {
void ShowMessage(const std::wstring& text) {
  // The caption is empty, so the line ends with a blank.
  ovPutLine(ovFormat(L"ovGUI ovMessageBox %ls %ls", text.c_str(), L""));
}

// Every layer's messages reach the terminal through platform's report table.
[[maybe_unused]] const bool l_filled = (g_platformreport.messagebox = ShowMessage, true);
}  // namespace

// User messages: one line on standard output, no answer needed in the terminal.
#pragma once
// ovMessageBox and ovMessageBoxf are declared with platform's report table, which this fills.
#include "platform/report.h"

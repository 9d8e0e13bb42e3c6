// Audio CD volumes.
#pragma once

// 0 when at least one audio CD is ready, 1 when none.
int CdaInitCDRom();

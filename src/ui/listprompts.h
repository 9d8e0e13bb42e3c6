// The commands that ask for a name on the line: PlayFile, OpenList, MakeList, SaveListAs and
// PlayCatalog; and EqWindow, which prints the equalizer's curve as text.
#pragma once

void CmdPlayFile();
void CmdOpenList();
void CmdMakeList();
void CmdSaveListAs();
void CmdPlayCatalog();
void CmdEqWindow();

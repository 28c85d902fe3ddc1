#pragma once
// The program's own RCDATA resources (the engine's HLSL texts and images), and text files.

#include <string>

// The bytes of the RCDATA resource Name of the program's module; false when there is none.
bool ReadProgramResource(const std::u16string& Name, std::string& Data);
// The whole file as text; false when it does not exist or cannot be read.
bool ReadTextFile(const std::u16string& FileName, std::string& Text);

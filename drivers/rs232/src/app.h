#pragma once
// The driver's start at every use: its application object and description.
namespace rs232 {
void Start();
} // namespace rs232

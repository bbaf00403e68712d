#pragma once
// File-name cleaning, temporary files, program-file versions and processes.
#include <QString>

// The text without the characters : " / \ ? < > | * and without every
// character whose code is 0 to 31.
QString CleanFileName(const QString &text);

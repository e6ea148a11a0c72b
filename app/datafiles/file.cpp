/*
 * Creates File objects through a replaceable factory pointer, a null factory giving a null File,
 * and resets failed ones.
 */
#include "app/datafiles/file.h"

#include <new>

FileFactoryFunction FileFactory = CreateStdioFile;

File* File::Create() {
    return FileFactory != nullptr ? FileFactory() : nullptr;
}

void File::ResetError() {
    Clear();
    ClearError();
}

File* CreateStdioFile() {
    return new (std::nothrow) StdioFile();
}

void InstallStdioFileFactory() {
    FileFactory = CreateStdioFile;
}

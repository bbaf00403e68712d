// The work-area step of every settings load and save.
#include "app/maindm.h"

void TMainDM::publishWorkFolders()
{
    // Publishing "FolderExportWork"/"FolderImportWork" and creating the two
    // work-area trees belongs to the folder code (getWorkFolder,
    // CreateImportFolderStructure, CreateExportFolderStructure); it is called
    // from here once that code exists.
}

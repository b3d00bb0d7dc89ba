// The interface between the report project component and a designer
// library (LumoSolo.so). The library exports these seven functions with C
// linkage; the component looks each up by name once after loading it.
//
// Call order within one design session:
//   LumoCreate(host, window)           once, right after loading
//   DesignerCreate(project, save, save_as)
//   DesignerLoad(image, size)          the project container (project_file.md)
//   DesignerShow()                     returns when the user closes the designer
//   DesignerSave(&image, &size)        true: a changed project is handed back
//   DesignerFree()
//   LumoFree()                         just before the library is unloaded
//
// While DesignerShow runs the designer may call the save callbacks with the
// project image; `project` is the value given to DesignerCreate. Memory
// given to the library is the caller's and is valid only during the call;
// the image DesignerSave hands back stays the library's and valid until
// DesignerFree. No C++ exception may cross this interface in either
// direction: every function catches its own.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The fixed data block of the host program that LumoCreate receives.
typedef struct TLumoHostBlock {
  uint32_t Size;           // sizeof(TLumoHostBlock)
  uint32_t Version;        // LUMO_HOST_BLOCK_VERSION
  const char* ProgramName; // the host program's name, for the designer's title
  const char* NameScope;   // the scope of the named objects of the data connection
} TLumoHostBlock;

#define LUMO_HOST_BLOCK_VERSION 1u

typedef int32_t LumoBool;  // 0 false, 1 true

// The save and save-as callbacks: the project image and the project value.
typedef void (*TLumoSaveCallback)(const void* buffer, int32_t size, void* project);

typedef void (*TLumoCreateProc)(const TLumoHostBlock* host, intptr_t application_window);
typedef void (*TDesignerCreateProc)(void* project, TLumoSaveCallback save,
                                    TLumoSaveCallback save_as);
typedef void (*TDesignerLoadProc)(const void* buffer, int32_t size);
typedef void (*TDesignerShowProc)(void);
typedef LumoBool (*TDesignerSaveProc)(const void** buffer, int32_t* size);
typedef void (*TDesignerFreeProc)(void);
typedef void (*TLumoFreeProc)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

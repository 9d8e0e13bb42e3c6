// Linked into every program of the AddressSanitizer build only. ALSA unloads its plugin modules
// (dlclose) after probing; what they leak is then reported without a module name, so no
// suppression can single it out. Those modules stay loaded instead: their leaks keep their
// names, and tests/lsan.supp names them. Every other library is closed as usual.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int dlclose(void* handle) {
  using Close = int (*)(void*);
  static Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
      strstr(map->l_name, "/alsa-lib/libasound_module_"))
    return 0;
  return next ? next(handle) : 0;
}

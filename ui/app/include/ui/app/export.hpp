#pragma once
// App is loaded by the host as a shared library whose symbols are hidden;
// only its entry points, marked APP_EXPORT, are visible to the host.

#define APP_EXPORT __attribute__((visibility("default")))

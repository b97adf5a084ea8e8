#ifndef TESTS_FAKES_QUILOSTANDINFAKES_H
#define TESTS_FAKES_QUILOSTANDINFAKES_H

#include <string>
#include <vector>

/* Recording fakes of the subsystems not built yet: every module start and stop appends its
   function's name, in call order. */
std::vector<std::string> QuiloFakeModuleCalls(void);
void QuiloFakeModuleCallsClear(void);
/* The next start of that module fails (once). */
void QuiloFakeModuleFailNext(const char* initializeName);

#endif

// The driver library's own translation unit; module-wide state is created by
// the subsystems' static objects when the library loads.

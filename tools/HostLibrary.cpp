// The host library's JUCE modules are compiled into it through their module targets; this
// file only gives the static library a source of its own.
namespace kestrimon::hostlib { int anchor = 0; }

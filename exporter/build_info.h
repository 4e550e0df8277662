// The exporter's build identity, as the labels of its build-info family.
#ifndef EXPORTER_BUILD_INFO_H_
#define EXPORTER_BUILD_INFO_H_

#include <string>

// The release of the version banner's Rev. line, e.g. "2026.1".
std::string BuildVersion();
// The change number that ends the Rev. line, e.g. "2972966".
std::string BuildRevision();
// The package version this build was made as (the changelog's top
// entry), e.g. "2026.1.2972966+4": it moves with every change the package
// ships, where the banner's release and revision do not.
std::string BuildPackage();
// The compiler and its version, e.g. "gcc 12.2.0".
std::string BuildCompiler();

#endif  // EXPORTER_BUILD_INFO_H_

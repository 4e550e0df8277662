/*
 * Builds one constant string of licence statements, which main.cc wraps in a message definition
 * and prints after the usage text when -h and -l are given together. The compiler joins adjacent
 * string literals, so the permission text is a macro: a pointer or array variable could not be
 * spliced in this way. Three sections expand it, while the OpenSSL one spells out its own Apache
 * notice. Including the header matters beyond the declaration: a const array at namespace scope
 * has internal linkage unless an earlier extern declaration is visible, and main.cc would then
 * fail to link.
 */
#include "exporter/legal_text.h"

// The body of the MIT licence, which prometheus-cpp and civetweb share.
#define MIT_PERMISSION                                                        \
  "Permission is hereby granted, free of charge, to any person obtaining a\n" \
  "copy of this software and associated documentation files (the\n"           \
  "\"Software\"), to deal in the Software without restriction, including\n"   \
  "without limitation the rights to use, copy, modify, merge, publish,\n"     \
  "distribute, sublicense, and/or sell copies of the Software, and to\n"      \
  "permit persons to whom the Software is furnished to do so, subject to\n"   \
  "the following conditions:\n"                                               \
  "\n"                                                                        \
  "The above copyright notice and this permission notice shall be included\n" \
  "in all copies or substantial portions of the Software.\n"                  \
  "\n"                                                                        \
  "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, "        \
  "EXPRESS\n"                                                                 \
  "OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF\n"              \
  "MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.\n"  \
  "IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY\n"    \
  "CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT,\n"    \
  "TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE\n"       \
  "SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n"

const char legalText[] =
    "The licence statements for code used in this program follow. See\n"
    "'vx help legal' for the product's own legal notices.\n"
    "\n"
    "prometheus-cpp\n"
    "--------------\n"
    "MIT License\n"
    "\n"
    "Copyright (c) 2016-2021 Jupp Mueller\n"
    "Copyright (c) 2017-2022 Gregor Jasny\n"
    "\n"
    "And many contributors, see\n"
    "https://github.com/jupp0r/prometheus-cpp/graphs/contributors\n"
    "\n" MIT_PERMISSION
    "\n"
    "Civetweb\n"
    "--------\n"
    "MIT License\n"
    "\n"
    "Copyright (c) 2013-2021 The CivetWeb developers\n"
    "Copyright (c) 2004-2013 Sergey Lyubka\n"
    "Copyright (c) 2013 No Face Press, LLC (Thomas Davis)\n"
    "Copyright (c) 2013 F-Secure Corporation\n"
    "\n" MIT_PERMISSION
    "\n"
    "libdeflate\n"
    "----------\n"
    "MIT License\n"
    "\n"
    "Copyright 2016 Eric Biggers\n"
    "\n" MIT_PERMISSION
    "\n"
    "OpenSSL\n"
    "-------\n"
    "Copyright (c) 1998-2024 The OpenSSL Project Authors\n"
    "Copyright (c) 1995-1998 Eric A. Young, Tim J. Hudson\n"
    "All rights reserved.\n"
    "\n"
    "Licensed under the Apache License, Version 2.0 (the \"License\"); you\n"
    "may not use this file except in compliance with the License. You may\n"
    "obtain a copy of the License at\n"
    "\n"
    "    https://www.apache.org/licenses/LICENSE-2.0\n"
    "\n"
    "Unless required by applicable law or agreed to in writing, software\n"
    "distributed under the License is distributed on an \"AS IS\" BASIS,\n"
    "WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or\n"
    "implied. See the License for the specific language governing\n"
    "permissions and limitations under the License.\n"
    "\n"
    "This product includes software developed by the OpenSSL Project for\n"
    "use in the OpenSSL Toolkit (https://www.openssl.org/).";

#undef MIT_PERMISSION

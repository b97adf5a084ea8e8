#ifndef TESTS_SUPPORT_XMLLINT_H
#define TESTS_SUPPORT_XMLLINT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

/* Writes text to a new temporary file and answers its path ("" on failure); the caller unlinks it. */
inline std::string XmlLintTempFile(const std::string& text, const char* suffix = ".xml")
{
    std::string path = std::string("/tmp/quilo-xmllint-XXXXXX") + suffix;
    std::string buffer = path;
    int fd = mkstemps(&buffer[0], (int)strlen(suffix));
    if (fd < 0)
        return "";
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!ok)
    {
        unlink(buffer.c_str());
        return "";
    }
    return buffer;
}

/* Expects xmllint to find the document valid against the schema file; shows xmllint's complaint
   otherwise. */
inline void ExpectValidXml(const std::string& document, const std::string& schema)
{
    std::string path = XmlLintTempFile(document);
    ASSERT_FALSE(path.empty());
    std::string command = "xmllint --noout --schema '" + schema + "' '" + path + "' 2>&1";
    std::string complaint;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char line[512];
    while (fgets(line, sizeof line, pipe) != NULL)
        complaint += line;
    int status = pclose(pipe);
    EXPECT_EQ(0, status) << document << "\n" << complaint;
    unlink(path.c_str());
}

#endif

#include "platform/Md5Digest.h"

#include <openssl/evp.h>

Md5Digest::Md5Digest()
    : context (EVP_MD_CTX_new())
{
    failed = context == nullptr || EVP_DigestInit_ex (context, EVP_md5(), nullptr) != 1;
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free (context); }

void Md5Digest::update (const void* data, size_t size)
{
    if (! failed && size > 0)
        failed = EVP_DigestUpdate (context, data, size) != 1;
}

juce::String Md5Digest::finishAsHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    // An empty text never equals an expected digest, so a failure of the
    // library can only make a check fail.
    if (failed || EVP_DigestFinal_ex (context, digest, &length) != 1 || length != 16)
    {
        failed = true;
        return {};
    }

    failed = true; // the context is spent
    juce::String hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += juce::String::toHexString ((int) digest[i]).paddedLeft ('0', 2);
    return hex;
}

juce::String Md5Digest::ofBytes (const void* data, size_t size)
{
    Md5Digest md5;
    md5.update (data, size);
    return md5.finishAsHex();
}

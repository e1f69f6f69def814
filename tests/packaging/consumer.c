/* SPDX-License-Identifier: MIT */
/* A program of another project, built against an installed quvira: it checks that the header it
 * compiled with has the version its build found, then reads every picture and clip frame of the
 * camera and prints the count and a checksum. Exits 0 only when every call succeeded and the
 * camera held at least one picture. EXPECTED_VERSION is the version the build system found. */
#include <quvira.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef EXPECTED_VERSION
#error "build with -DEXPECTED_VERSION=\"x.y.z\": the version find_package or pkg-config found"
#endif

int main(void) {
    if (strcmp(QUVIRA_VERSION_STRING, EXPECTED_VERSION) != 0) {
        fprintf(stderr, "header is version %s, the package says %s\n", QUVIRA_VERSION_STRING,
                EXPECTED_VERSION);
        return 1;
    }
    unsigned char *picture = malloc(640 * 480 * 3);
    int status, level, count, size, isClip, frameReady;
    if (!picture || !Quvira_Init() || !Quvira_Open(0) || !Quvira_DualMode(1, &status, &level) ||
        !Quvira_DSC_GetPicNum(&count) || count < 1) {
        fprintf(stderr, "the camera did not start or holds no pictures\n");
        return 1;
    }
    unsigned long sum = 0;
    int frames = 0;
    for (int index = 0; index < count; ++index) {
        if (!Quvira_DSC_GetPicInfo(index, &size, &isClip)) {
            fprintf(stderr, "picture %d: no information\n", index);
            return 1;
        }
        for (;;) {
            frameReady = 0;
            if (!Quvira_DSC_ReadImage(index, picture, &frameReady)) {
                fprintf(stderr, "picture %d: read failed\n", index);
                return 1;
            }
            if (isClip && !frameReady)
                break;
            for (int i = 0; i < size; ++i)
                sum = sum * 31 + picture[i];
            ++frames;
            if (!isClip)
                break;
        }
    }
    Quvira_Close();
    free(picture);
    printf("quvira %s: %d pictures, %d frames, checksum %08lx\n", QUVIRA_VERSION_STRING, count,
           frames, sum & 0xffffffffUL);
    return 0;
}

// What a new file must carry to stand for the earlier one (platform/base/whole_file.h), asked
// of the temporary once it is made: the earlier file's owner, group and permission bits (given
// to it), and its extended attributes, inode flags (chattr), extended flags, project ID and
// extent-size hints (FS_IOC_FSGETXATTR), which are not copied: the temporary carries what its
// folder gives a new file, and is used only where that is the same. Flags a file system sets
// on its own for a file's layout are left out of each comparison. And the folders where a
// temporary may not be made at all: an append-only or immutable one, where it could never be
// removed, and one that ignores case, where a rename would change the name's case.
#pragma once

#include <sys/stat.h>

#include <string>

namespace whole_file {

// Each question below answers whether the file can be replaced whole: true, false (it is
// written in place), or false with *error the error of a call the system could not make (a
// descriptor, memory, the disk: CannotDoNow), or of a step of the temporary's own that failed
// (its permission bits refused), which fails the write instead, the earlier file as it was.

// Whether the temporary carries what the earlier file carried: its owner, group and bits,
// given where the system lets them be given (a change of owner or group it refuses, EPERM, or
// one it cannot map, EINVAL: false). Its status in *now.
bool CarriesTheSame(int temporary, const struct stat& file, struct stat* madeStatus, int* error);

// Whether the temporary carries the earlier file's extended attributes and no others: a
// rename would drop an ACL that lets another user in, or a note kept on the file, where a
// plain open keeps them. False where they cannot be read (but for CannotDoNow).
bool CarriesTheSameAttributes(int temporary, int file, int* error);

// Whether the temporary carries the earlier file's inode flags: a plain open keeps them
// (chattr +dA, +S, +C, +c), and a new file has only those its folder passes on.
bool CarriesTheSameFlags(int temporary, int file, int* error);

// Whether the temporary carries the earlier file's extended flags, project ID and hints: a
// plain open keeps them, a new file has what its folder passes on (XFS's project inheritance).
bool CarriesTheSameExtendedFlags(int temporary, int file, int* error);

// Whether a temporary made in the folder could be removed again, or renamed over the file:
// not in an append-only or immutable folder (chattr +a, +i), where it would be left for good.
// Asked of the folder's flags, or of its attributes where it cannot be opened for reading;
// false where neither answers.
bool TemporaryCanGoAgain(int folder, int* error);

// Whether the folder ignores case (exFAT, FAT, an ext4 casefold folder): the temporary's name,
// which has ASCII letters, found again with their case flipped. A rename there would give the
// entry the name as the path spells it, where a plain open keeps the stored one.
bool IgnoresCase(int folder, const std::string& temporary);

}  // namespace whole_file

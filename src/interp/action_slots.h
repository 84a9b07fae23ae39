// What the handlers rely on when one function reads several actions' frames through the slots
// of one of them: each line names the action a change of spec would break. Included once, by
// types.cpp; the actions' slot names come from build/generated/interp/boot_script_tables.h.
#pragma once
#include "interp/boot_actions.h"

// Checks at compile time that actions whose frames are read through each other's slot names keep
// those arguments and refinements at equal positions. It produces no code: a slot that moves in
// one action and not in its partner stops the build, with a message naming the pair. The first
// group compares single slots, pair by pair, for handlers that serve several actions. The second
// compares both operand slots of the infix actions with those of add. Equalities chain, so some
// lines follow from others, but each records a reading of its own.
static_assert(ACTION_AND_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "and~ is read through the slots of add");
// The names differ, index and offset, but only the position counts. Pick and poke are tied to at
// further down, so their index slots follow skip's as well.
static_assert(ACTION_AT_ARG_INDEX == ACTION_SKIP_ARG_OFFSET, "at is read through the slots of skip");
// Four arguments and three refinements of change have to match insert. A slot that is not listed
// here has no such guarantee and must not be read for change under insert's name.
static_assert(ACTION_CHANGE_ARG_COUNT == ACTION_INSERT_ARG_COUNT, "change is read through the slots of insert");
static_assert(ACTION_CHANGE_ARG_RANGE == ACTION_INSERT_ARG_RANGE, "change is read through the slots of insert");
static_assert(ACTION_CHANGE_ARG_SERIES == ACTION_INSERT_ARG_SERIES, "change is read through the slots of insert");
static_assert(ACTION_CHANGE_ARG_VALUE == ACTION_INSERT_ARG_VALUE, "change is read through the slots of insert");
// Refinements have slot numbers just as arguments do, so reordering them in one spec alone breaks
// the sharing too.
static_assert(ACTION_CHANGE_REF_DUP == ACTION_INSERT_REF_DUP, "change is read through the slots of insert");
static_assert(ACTION_CHANGE_REF_ONLY == ACTION_INSERT_REF_ONLY, "change is read through the slots of insert");
static_assert(ACTION_CHANGE_REF_PART == ACTION_INSERT_REF_PART, "change is read through the slots of insert");
static_assert(ACTION_DIVIDE_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "divide is read through the slots of add");
// Here and in the comparisons below, the second operand is tied both to add and to same?. As same?
// is itself tied to add, one of the three equalities always follows from the other two; it stays
// so that the message names the right pair.
static_assert(ACTION_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "equal? is read through the slots of add");
static_assert(ACTION_EQUAL_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "equal? is read through the slots of same?");
// Only the value and the only refinement are compared between find and insert, so code that reads
// find under insert's names can count on these two slots alone. Through change and select, which
// are tied to insert and find, all four actions share both positions.
static_assert(ACTION_FIND_ARG_VALUE == ACTION_INSERT_ARG_VALUE, "find is read through the slots of insert");
static_assert(ACTION_FIND_REF_ONLY == ACTION_INSERT_REF_ONLY, "find is read through the slots of insert");
static_assert(ACTION_GREATER_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "greater? is read through the slots of add");
static_assert(ACTION_GREATER_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "greater? is read through the slots of same?");
static_assert(ACTION_GREATER_OR_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "greater-or-equal? is read through the slots of add");
static_assert(ACTION_GREATER_OR_EQUAL_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "greater-or-equal? is read through the slots of same?");
static_assert(ACTION_LESSER_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "lesser? is read through the slots of add");
static_assert(ACTION_LESSER_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "lesser? is read through the slots of same?");
static_assert(ACTION_LESSER_OR_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "lesser-or-equal? is read through the slots of add");
static_assert(ACTION_LESSER_OR_EQUAL_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "lesser-or-equal? is read through the slots of same?");
static_assert(ACTION_MAXIMUM_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "maximum is read through the slots of add");
// Closes a triangle with the lines for maximum and minimum against add, so one handler can read
// either action under either name.
static_assert(ACTION_MAXIMUM_ARG_VALUE2 == ACTION_MINIMUM_ARG_VALUE2, "maximum is read through the slots of minimum");
static_assert(ACTION_MINIMUM_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "minimum is read through the slots of add");
static_assert(ACTION_MULTIPLY_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "multiply is read through the slots of add");
static_assert(ACTION_NOT_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "not-equal? is read through the slots of add");
static_assert(ACTION_NOT_EQUAL_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "not-equal? is read through the slots of same?");
static_assert(ACTION_OR_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "or~ is read through the slots of add");
static_assert(ACTION_OR_ARG_VALUE2 == ACTION_AND_ARG_VALUE2, "or~ is read through the slots of and~");
// Path borrows from two actions: its selector lies where pick has its index, and its setting where
// poke has its data. With the lines for pick and at, the selector is also at the position of
// skip's offset.
static_assert(ACTION_PATH_ARG_SELECTOR == ACTION_PICK_ARG_INDEX, "path is read through the slots of pick");
static_assert(ACTION_PATH_ARG_SETTING == ACTION_POKE_ARG_DATA, "path is read through the slots of poke");
static_assert(ACTION_PICK_ARG_INDEX == ACTION_AT_ARG_INDEX, "pick is read through the slots of at");
// The same equality as for path against poke, stated for the opposite direction of reading.
static_assert(ACTION_POKE_ARG_DATA == ACTION_PATH_ARG_SETTING, "poke is read through the slots of path");
static_assert(ACTION_POKE_ARG_INDEX == ACTION_AT_ARG_INDEX, "poke is read through the slots of at");
static_assert(ACTION_POKE_ARG_INDEX == ACTION_PICK_ARG_INDEX, "poke is read through the slots of pick");
// Power calls its second operand exponent, so a search for VALUE2 does not find this dependency.
static_assert(ACTION_POWER_ARG_EXPONENT == ACTION_ADD_ARG_VALUE2, "power is read through the slots of add");
static_assert(ACTION_REMAINDER_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "remainder is read through the slots of add");
// The link that makes the double checks of the comparisons consistent: if it failed, no comparison
// could match both add and same?.
static_assert(ACTION_SAME_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "same? is read through the slots of add");
// Select shares more with find than any other pair here: five arguments and six refinements. Slots
// of find outside these eleven are not compared, so a handler serving both must not read them for
// select without a new line.
static_assert(ACTION_SELECT_ARG_RANGE == ACTION_FIND_ARG_RANGE, "select is read through the slots of find");
static_assert(ACTION_SELECT_ARG_SERIES == ACTION_FIND_ARG_SERIES, "select is read through the slots of find");
static_assert(ACTION_SELECT_ARG_SIZE == ACTION_FIND_ARG_SIZE, "select is read through the slots of find");
static_assert(ACTION_SELECT_ARG_VALUE == ACTION_FIND_ARG_VALUE, "select is read through the slots of find");
static_assert(ACTION_SELECT_ARG_WILD == ACTION_FIND_ARG_WILD, "select is read through the slots of find");
static_assert(ACTION_SELECT_REF_ANY == ACTION_FIND_REF_ANY, "select is read through the slots of find");
static_assert(ACTION_SELECT_REF_CASE == ACTION_FIND_REF_CASE, "select is read through the slots of find");
static_assert(ACTION_SELECT_REF_ONLY == ACTION_FIND_REF_ONLY, "select is read through the slots of find");
static_assert(ACTION_SELECT_REF_PART == ACTION_FIND_REF_PART, "select is read through the slots of find");
static_assert(ACTION_SELECT_REF_SKIP == ACTION_FIND_REF_SKIP, "select is read through the slots of find");
static_assert(ACTION_SELECT_REF_WITH == ACTION_FIND_REF_WITH, "select is read through the slots of find");
static_assert(ACTION_STRICT_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "strict-equal? is read through the slots of add");
static_assert(ACTION_STRICT_EQUAL_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "strict-equal? is read through the slots of same?");
static_assert(ACTION_STRICT_NOT_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "strict-not-equal? is read through the slots of add");
// A third partner for this action, beside add and same?.
static_assert(ACTION_STRICT_NOT_EQUAL_ARG_VALUE2 == ACTION_NOT_EQUAL_ARG_VALUE2, "strict-not-equal? is read through the slots of not-equal?");
static_assert(ACTION_STRICT_NOT_EQUAL_ARG_VALUE2 == ACTION_SAME_ARG_VALUE2, "strict-not-equal? is read through the slots of same?");
static_assert(ACTION_SUBTRACT_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "subtract is read through the slots of add");
// This condition appears twice because two readers depend on it, the error handler and the general
// reading of to. When one of them stops sharing the slots, only its own line can go.
static_assert(ACTION_TO_ARG_SPEC == ACTION_MAKE_ARG_SPEC, "the error handler reads to through the slots of make");
static_assert(ACTION_TO_ARG_SPEC == ACTION_MAKE_ARG_SPEC, "to is read through the slots of make");
static_assert(ACTION_XOR_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2, "xor~ is read through the slots of add");
static_assert(ACTION_XOR_ARG_VALUE2 == ACTION_AND_ARG_VALUE2, "xor~ is read through the slots of and~");

// The shared infix frame is filled through add's slots for every action an operator names.
static_assert(ACTION_SUBTRACT_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_SUBTRACT_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads subtract through the slots of add");
// Unlike most lines above, this group covers the first operand as well, since the fill writes
// both.
static_assert(ACTION_MULTIPLY_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_MULTIPLY_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads multiply through the slots of add");
// Order matters here: were the two slots exchanged in one spec, 12 divided by 4 would be computed
// as 4 divided by 12.
static_assert(ACTION_DIVIDE_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_DIVIDE_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads divide through the slots of add");
static_assert(ACTION_REMAINDER_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_REMAINDER_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads remainder through the slots of add");
// Number and exponent stand for value1 and value2. Exchanged, 2 to the power 3 would give 9 and
// not 8.
static_assert(ACTION_POWER_ARG_NUMBER == ACTION_ADD_ARG_VALUE1 && ACTION_POWER_ARG_EXPONENT == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads power through the slots of add");
// The message leaves out the tilde; the action is the and~ of the first group.
static_assert(ACTION_AND_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_AND_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads and through the slots of add");
static_assert(ACTION_OR_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_OR_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads or through the slots of add");
static_assert(ACTION_XOR_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_XOR_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads xor through the slots of add");
// With the first slot tied to add here, and likewise for the other comparisons below, they all
// agree with same? in both operands, although the first group compares only their second.
static_assert(ACTION_SAME_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_SAME_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads same through the slots of add");
static_assert(ACTION_EQUAL_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads equal through the slots of add");
static_assert(ACTION_STRICT_EQUAL_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_STRICT_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads strict-equal through the slots of add");
static_assert(ACTION_NOT_EQUAL_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_NOT_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads not-equal through the slots of add");
static_assert(ACTION_STRICT_NOT_EQUAL_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_STRICT_NOT_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads strict-not-equal through the slots of add");
// Exchanged slots would still compile without this check and turn 5 greater than 3 into 3 greater
// than 5.
static_assert(ACTION_GREATER_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_GREATER_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads greater through the slots of add");
static_assert(ACTION_LESSER_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_LESSER_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads lesser through the slots of add");
// An exchange would go unnoticed for equal operands and give the wrong answer for all other
// ordered pairs.
static_assert(ACTION_GREATER_OR_EQUAL_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_GREATER_OR_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads greater-or-equal through the slots of add");
// An operator that names a further action needs a line of this form for both operands. Maximum and
// minimum are not in this group: only their second slot is compared with add's.
static_assert(ACTION_LESSER_OR_EQUAL_ARG_VALUE1 == ACTION_ADD_ARG_VALUE1 && ACTION_LESSER_OR_EQUAL_ARG_VALUE2 == ACTION_ADD_ARG_VALUE2,
              "the infix frame fill reads lesser-or-equal through the slots of add");

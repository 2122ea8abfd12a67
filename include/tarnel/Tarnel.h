/// \file
/// Tarnel: an ordered keyed collection of Variant values built on one base
/// Collection. It adds what the base collection lacks: keys that can be read
/// back, case-sensitive or case-folded keys, reading and overwriting values by
/// position, sorting by value or by key, re-keying and moving items, listing,
/// conversion to and from arrays and text, cloning, merging, matches and
/// differences between two instances, and a text file and a binary dump file.
///
/// Every keyed item sits in the base collection under its stored key: "key:"
/// followed by four upper-case hexadecimal digits per UTF-16 code unit of the
/// user key (lower-cased first while OptionIgnoreKeyCase is set), so the base
/// collection's code-unit key order is the user keys' code-unit order.
///
/// Costs: keyExists and Item by key are one hash probe (O(1) on average; the
/// first one builds the hash index, O(n) once). Add is O(1): a key greater
/// than every key so far is new without a look, any other is checked by the
/// index, which the first such key builds. The key tree, which only
/// TreeKeysInOrder and the base collection's node view need, is built the
/// first time one of them is used (O(n log n) once, O(n) for keys added in
/// ascending order) and kept from then on, each later Add then O(log n);
/// remove by key is a probe, or a tree descent once the tree is built. Keys
/// passed as text (the KeyText forms) skip making a Variant.
/// Item assignment by key (t[key] = v) is a probe too, also while stored keys
/// that the key index cannot stand for are present: an index of those keys,
/// built in one pass after a change the instance did not make itself, gives
/// the answer the scan of the chain would.
/// Positional access
/// walks from the nearer end (or the last position this thread reached), so a loop over
/// positions 1..n is O(n). Clear, Sort and SortedByKey put a new base
/// collection in place; a reference taken earlier from BaseCollection keeps the
/// old one. Positions are 1-based; counts and positions are 32-bit signed.
///
/// Threads: const members may run in any number of threads at once on one
/// instance (each thread walks from a cursor of its own), const iteration
/// included; every other member, writing a value through an iterator, and
/// writing an option, need exclusive access. Iterators (bidirectional, and
/// writable on an instance one may change) and node pointers last only while
/// their item does: removing it, or Clear(), inside `for (v : t)` is a
/// use-after-free, and Sort and SortedByKey replace the base collection the
/// loop walks; adding items or writing values does not end them. NewEnum() keeps the collection it walks alive,
/// so it survives those three. Instances that hold each other (or themselves)
/// through object values form a cycle that shared ownership never frees.
///
/// Failures. Errors name "Tarnel" and show a key as the caller wrote it, also
/// where the base collection found the fault. A member that traps errors (changeKey, changeIndex, the savers
/// and loaders, ...) traps RaisedError only, the library's own
/// failures, and the file system's, which it reports by return value. Nothing
/// else is hidden: std::bad_alloc, and whatever an object's own code throws,
/// reach the caller of every member, which leaves the instance exactly as it
/// was when memory runs out (and a save the old file as it was).
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tarnel/Collection.h>
#include <tarnel/DumpCheck.h>
#include <tarnel/FileFailure.h>
#include <tarnel/export.h>
#include <tarnel/value/Array.h>
// The chief header: with these it alone serves a program that uses Tarnel
// (setSystemCodePage, RaisedError, the UTF-8 conversions and setHost with
// quietHost included).
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Object.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>
#include <tarnel/version.h>

namespace tnl {

namespace detail {
struct TarnelState;
}

/// Text that names a key by itself: std::u16string, std::u16string_view, a
/// u"..." literal, a const char16_t*. The keyed members taking such text
/// encode it straight into the stored form, no Variant made on the way; a
/// Variant (of any kind, text included) takes the IndexOrKey members instead.
template <class K>
concept KeyText = std::convertible_to<const K&, std::u16string_view> && !std::same_as<std::remove_cvref_t<K>, Variant>;

/// How one save or load converts its text.
struct FileOptions {
    /// 0: the instance's codePage(), and when that is 0 the process's
    /// systemCodePage(); else 1252, 65001 (on Windows also any code page the
    /// system converts). A code page this system cannot convert fails the
    /// call (FileFailure::Step::encode) and touches nothing.
    std::int32_t codePage = 0;
    /// Saves: refuse (false, nothing written, the old file as it was) a save
    /// that would replace any character, instead of writing "?" or U+FFFD.
    bool refuseLossy = false;
};

/// The two file formats, for charactersReplaced.
enum class FileFormat { text, dump };

/// The extended collection: user keys read back, case-folded keys, access by
/// position, sorting, re-keying, conversions, set operations and the two file
/// formats, over one base Collection (see the file comment for costs, threads
/// and failures).
///
/// \par Example
/// \snippet Tour.cpp add
/// \snippet Tour.cpp read
/// More in the \ref tutorial "tutorial" (sorting, set operations, the files).
class TARNEL_EXPORT Tarnel final : public Object {
  public:
    template <class Name>
    class BasicItemProxy;
    /// What t[IndexOrKey] returns on a non-const instance (see BasicItemProxy).
    using ItemProxy = BasicItemProxy<Variant>;
    /// What t[position] returns on a non-const instance for a std::int32_t
    /// position (see BasicItemProxy).
    using PositionProxy = BasicItemProxy<std::int32_t>;
    /// What t[key] returns on a non-const instance for a key given as text
    /// (KeyText; see BasicItemProxy): it refers to the text, which must outlive
    /// the expression, as a temporary does.
    using KeyProxy = BasicItemProxy<std::u16string_view>;
    class Enumerator;

    /// Every IndexOrKey argument is taken as a key. Read at each call.
    bool OptionForceAsKey = false;
    /// Keys are lower-cased (A-Z) before they are encoded, so keys that differ
    /// only in letter case are one key. Read at each call; keys already stored
    /// keep their stored form when it changes.
    bool OptionIgnoreKeyCase = false;

    /// An empty instance on a base collection of its own, options off.
    Tarnel();
    ~Tarnel() override;
    Tarnel(const Tarnel&) = delete;
    Tarnel& operator=(const Tarnel&) = delete;
    /// A move hands over the base collection, the options and the per-instance
    /// caches; the moved-from instance is left as Tarnel() makes it (empty, on a
    /// fresh base collection of its own, options off), so every member still
    /// works on it. Giving it that collection allocates, so neither move is
    /// noexcept: an allocation failure raises std::bad_alloc before either
    /// instance changes. (Making the collection on first use instead would cost
    /// every member a test, and a const member that made it would race with the
    /// other threads reading.) A std::vector of Tarnel still grows by moving, as
    /// copying is deleted. Self-move assignment changes nothing.
    Tarnel(Tarnel&& other);
    /// As the move constructor; the old contents of this instance are released.
    Tarnel& operator=(Tarnel&& other);

    std::u16string typeName() const override { return u"Tarnel"; }

    /// The base collection itself, shared: what a caller does to it is done to
    /// the instance (until Clear, Sort or SortedByKey replace it).
    std::shared_ptr<Collection> BaseCollection() const { return base_; }

    // --- Membership (adding, finding, removing) ------------------------------
    /// Adds `vData` under `key` (empty key: no key), last or at Before/After, each
    /// a position or Missing; a key text given there is encoded first. Raises
    /// 457 when the key is present, 9 for a position that names no item.
    void Add(const Variant& vData, std::u16string_view key = {}, const Variant& Before = Missing(),
             const Variant& After = Missing());
    /// As Add, but a key that is taken gets the first free suffix ("a_1"). The
    /// search resumes where the last one for the same key stopped (this one's
    /// or uniqueKey's) until an item is removed or re-keyed or the base
    /// collection is replaced (Clear, Sort, SortedByKey, a load), since adds
    /// never free a key: n calls with one key cost O(n) lookups in all,
    /// whatever else is added between them.
    void AddAutoIndex(const Variant& vData, std::u16string_view key = {}, const Variant& Before = Missing(),
                      const Variant& After = Missing());
    /// Adds an Empty value under `key` unless the key exists.
    void CreateKey(std::u16string_view key);
    /// Removes by position (a number) or key (text); other kinds do nothing.
    void remove(const Variant& IndexOrKey, std::uint8_t forceAsKey = 0);
    /// remove(Variant(key)): removes the item under the user key `key`; raises 5
    /// when no item has it.
    template <KeyText K>
    void remove(const K& key) {
        removeKey(std::u16string_view(key));
    }
    /// Puts a new, empty base collection in place; the options stay.
    void Clear();
    std::int32_t Count() const noexcept;  ///< the number of items, keyed or not
    bool isEmpty() const noexcept;        ///< whether Count() is 0
    /// Whether an item has the user key `key` (letter case ignored while
    /// OptionIgnoreKeyCase is set). Raises nothing of its own; std::bad_alloc while
    /// the key is encoded reaches the caller rather than reading as "no such key".
    bool keyExists(std::u16string_view key) const;
    /// `suggested` if free, else `suggested` + "_" + the first free counter; for
    /// empty `suggested` the stored form of the current date and time is the base.
    /// Shares AddAutoIndex's memo, so a loop of Add(v, uniqueKey(k)) is linear;
    /// a thread that finds another one using the memo searches from 1 instead.
    std::u16string uniqueKey(std::u16string_view suggested) const;

    // --- Reading and writing items ---------------------------------------------
    /// The value of the item that `IndexOrKey` names. A number is a position, text
    /// a key (always a key while OptionForceAsKey is set or forceAsKey is nonzero);
    /// Boolean, Byte, Decimal, Empty, Null, objects, errors and arrays are neither
    /// and read as Empty. An empty instance reads Empty for every argument. Raises
    /// 9 for a position outside 1..Count, 5 for an absent key. An object value
    /// comes back as that object.
    Variant Item(const Variant& IndexOrKey, std::uint8_t forceAsKey = 0) const;
    /// Overwrites the value at a position (raises 9 when there is none), or the
    /// value of the first item with the key, appending a new item when no item
    /// has it. Neither position nor key: nothing happens.
    void Item(const Variant& IndexOrKey, std::uint8_t forceAsKey, const Variant& val);
    /// Item(Variant(key)): the value under the user key `key`, with the same
    /// result and errors (Empty on an empty instance, 5 for an absent key).
    template <KeyText K>
    Variant Item(const K& key) const {
        return itemByKey(std::u16string_view(key));
    }
    /// Item(Variant(key), 0, val): overwrites the value under the user key
    /// `key`, or appends `val` under it when no item has it.
    template <KeyText K>
    void Item(const K& key, const Variant& val) {
        setItemByKey(std::u16string_view(key), val);
    }
    /// The value of the item that `IndexOrKey` names, as Item reads it (the
    /// same options, forceAsKey and letter-case rules), or `fallback` when it
    /// names none: an absent key, a position outside 1..Count, an argument
    /// that is neither, an empty instance. A miss raises nothing, so
    /// `t[w] = t.valueOr(w, 0).toLong() + 1` counts from the first word on;
    /// only a position that does not fit 32 bits still raises 6, as in Item.
    Variant valueOr(const Variant& IndexOrKey, const Variant& fallback, std::uint8_t forceAsKey = 0) const;
    /// valueOr(Variant(key), fallback): the value under the user key `key`, or
    /// `fallback` when no item has it.
    template <KeyText K>
    Variant valueOr(const K& key, const Variant& fallback) const {
        return valueOrByKey(std::u16string_view(key), fallback);
    }
    /// The item that `IndexOrKey` names, to read or write in the expression that
    /// asks for it: t[key] = v; Variant v = t[2]; t[2].toText(). See ItemProxy for
    /// what the non-const form allows.
    ItemProxy operator[](const Variant& IndexOrKey);
    /// Item(IndexOrKey): a copy of the value, with Item's errors.
    Variant operator[](const Variant& IndexOrKey) const { return Item(IndexOrKey); }
    /// t[position] for a std::int32_t: what t[Variant(position)] reads and
    /// writes, options and errors included, without making that Variant when
    /// the position names an item. Only std::int32_t is taken here: any other
    /// argument (a short, a double, a bool) still becomes a Variant of its own
    /// kind, which is what decides whether it is a position.
    template <std::same_as<std::int32_t> Position>
    PositionProxy operator[](Position position);
    /// As the non-const form: a copy of the value, with Item's errors.
    template <std::same_as<std::int32_t> Position>
    Variant operator[](Position position) const {
        return readItem(position);
    }
    /// The item under the user key `key`, as operator[](Variant(key)) names it,
    /// read and written through the text-key forms of Item. The proxy refers
    /// to `key`, which must outlive the expression, as a temporary does.
    template <KeyText K>
    KeyProxy operator[](const K& key);
    /// Item(key): a copy of the value under the user key `key`.
    template <KeyText K>
    Variant operator[](const K& key) const {
        return itemByKey(std::u16string_view(key));
    }

    Variant First() const;  ///< the first value; Empty when empty
    Variant Last() const;   ///< the last value; Empty when empty
    /// The value at position `index`; raises 9 when `index` holds no item.
    Variant ValueAt(std::int32_t index) const;
    /// Overwrites the value at `index`, its key and position kept; raises 9
    /// when `index` holds no item.
    void SetValueAt(std::int32_t index, const Variant& val);
    /// The type code (VarType) of the value at `index`; raises 9 when `index`
    /// holds no item.
    std::int16_t VarTypeAt(std::int32_t index) const;
    /// The user key of the item at `index`, "" for a keyless item; raises 9
    /// when `index` holds no item.
    std::u16string keyForIndex(std::int32_t index) const;
    /// The raw key that any collection stores at `index`, undecoded; raises 9.
    std::u16string keyForNormalIndex(const Collection& normalCollection, std::int32_t index) const;
    /// Takes what BaseCollection() returns; raises 5 for a null pointer.
    std::u16string keyForNormalIndex(const std::shared_ptr<const Collection>& normalCollection,
                                     std::int32_t index) const {
        return keyForNormalIndex(present(normalCollection, u"normalCollection"), index);
    }
    /// Position of the first item whose user key equals `key` (ignoring letter
    /// case while OptionIgnoreKeyCase is set); 0 when none. "" finds the first
    /// keyless item.
    std::int32_t indexForKey(std::u16string_view key) const;

    // --- Listing ---------------------------------------------------------------
    /// Keys 1..Count (element 0 is ""), or an array without bounds when empty.
    Array<std::u16string> Keys() const;
    /// The keys joined by CR LF; "" when empty.
    std::u16string dumpKeys() const;
    /// Fills both arrays 1..Count and returns Count; an empty instance leaves them as passed.
    std::int32_t Enumerate(Array<std::u16string>& outKeys, Array<Variant>& outValues) const;
    /// The values first to last; holds the base collection alive while it is used.
    Enumerator NewEnum() const;
    /// Iteration over the values of the current base collection, first to
    /// last or back (a bidirectional, sized range); see the file comment for
    /// what ends such a loop early. On an instance one may change the values
    /// can be written in place, `for (Variant& v : t) v = ...`, as SetValueAt
    /// writes them (key and position kept); a const instance hands out const
    /// Variant& only.
    Collection::const_iterator begin() const noexcept { return std::as_const(*base_).begin(); }
    /// Past the last value.
    Collection::const_iterator end() const noexcept { return std::as_const(*base_).end(); }
    Collection::iterator begin() noexcept { return base_->begin(); }  ///< the first value, writable
    Collection::iterator end() noexcept { return base_->end(); }      ///< past the last value
    /// The values last to first, as std::views::reverse(t) walks them.
    Collection::const_reverse_iterator rbegin() const noexcept { return std::as_const(*base_).rbegin(); }
    /// Before the first value.
    Collection::const_reverse_iterator rend() const noexcept { return std::as_const(*base_).rend(); }
    Collection::reverse_iterator rbegin() noexcept { return base_->rbegin(); }  ///< last to first, writable
    Collection::reverse_iterator rend() noexcept { return base_->rend(); }      ///< before the first
    /// Count() as a standard container's size: what std::ranges::size gives.
    std::size_t size() const noexcept { return base_->size(); }

    // --- Reordering ------------------------------------------------------------
    /// Sorts by value (descending by default); false for an empty instance or
    /// one holding an object. The instance is unchanged when a comparison raises.
    bool Sort(bool descending = true);
    /// Sorts by key, code unit by code unit, keyless items first (ascending by default).
    bool SortedByKey(bool descending = false);
    /// The user keys of the keyed items in key-tree order; no bounds when none.
    Array<std::u16string> TreeKeysInOrder() const;
    /// Gives the item under `oldKey` the key `newKey`, its value and position
    /// kept. Like the three below, it returns false, changing nothing, when
    /// the move or re-key cannot be made.
    bool changeKey(std::u16string_view oldKey, std::u16string_view newKey);
    /// changeKey for the item at `index`; raises 9 when `index` holds no item.
    bool changeKeyByIndex(std::int32_t index, std::u16string_view newKey);
    /// Moves the item at `oldIndex` to `newIndex` (a position past the last is
    /// the end); true without a change when they are equal or Count is below 2.
    bool changeIndex(std::int32_t oldIndex, std::int32_t newIndex);
    /// changeIndex for the first item with the user key `key`; false when none has it.
    bool changeIndexByKey(std::u16string_view key, std::int32_t newIndex);

    // --- Conversions, cloning, merging and set operations ----------------------
    Array<Variant> toArray() const;  ///< the values at 0..Count-1, or no bounds when empty
    /// Adds the elements of an array of any kind, in order, after a Clear
    /// unless `Append`; `trim` trims each first. Keyless, or with `uniqueOnly`
    /// keyed by their text, an element whose text is already a key being
    /// skipped. An array without bounds changes nothing; a failure raised part
    /// way passes to the caller with the elements added before it kept, and
    /// running out of memory takes them all off again.
    void fromArray(const Variant& ary, bool Append = true, bool uniqueOnly = false, bool trim = false);
    /// The values' text forms joined by `delimiter`, each preceded by "key = "
    /// when `includeKeys` and it has a key; an object reads "[ TypeName object ]".
    /// "" when empty; raises 13 for a value without a text form (an array).
    std::u16string toString(std::u16string_view delimiter = u"\r\n", bool includeKeys = false) const;
    /// A new instance with the same items and keys; options are not copied.
    std::shared_ptr<Tarnel> Clone() const;
    /// Whether an item's value equals `val` (objects by identity); `key`
    /// receives the user key of the first such item. Raises 13, as compare
    /// does, when `val` or a value cannot be compared.
    bool keyForValue(const Variant& val, Variant& key) const;
    /// Appends a base Collection, a Tarnel (this one too) or an array; raises 5
    /// otherwise. An error raised part way passes to the caller with the items
    /// added before it kept; running out of memory takes them all off again.
    void Append(const Variant& arg);
    /// Items of the larger side (this one on a tie) that the other side has,
    /// by key or by value, in a new instance.
    std::shared_ptr<Tarnel> findMatches(const Tarnel& c2, bool byKey = false) const;
    /// Items of the larger side (this one on a tie) that the other side lacks,
    /// by key or by value, in a new instance.
    std::shared_ptr<Tarnel> diff(const Tarnel& c2, bool byKey = false) const;
    /// As findMatches(const Tarnel&), taking what Clone, findMatches and diff
    /// return; raises 5 for a null pointer, which names no instance (not even
    /// an empty one).
    std::shared_ptr<Tarnel> findMatches(const std::shared_ptr<const Tarnel>& c2, bool byKey = false) const {
        return findMatches(present(c2, u"c2"), byKey);
    }
    /// As findMatches for a pointer: raises 5 for a null one.
    std::shared_ptr<Tarnel> diff(const std::shared_ptr<const Tarnel>& c2, bool byKey = false) const {
        return diff(present(c2, u"c2"), byKey);
    }

    // --- Files -------------------------------------------------------------------
    // Code pages. Text goes into a file in one code page: the call's
    // (FileOptions::codePage), else the instance's (setCodePage), else the
    // process's (systemCodePage). A character the code page has no byte for is
    // written as "?" (in UTF-8, an unpaired surrogate as U+FFFD), as the
    // platform's own conversion does; the save still returns true unless
    // FileOptions::refuseLossy asks it to refuse. charactersReplaced says
    // beforehand how many characters that would be.
    //
    // Failures. Every save and load records its outcome for the calling
    // thread in lastFileFailure() (FileFailure.h): cleared when it succeeds,
    // and when it fails the step, the system's error code and text (or the
    // library's own reason) and the file.

    /// The instance's code page for its saves and loads: 0 (the process's
    /// systemCodePage(), the default), 1252 or 65001, on Windows also any code
    /// page the system converts; anything else raises 5 and changes nothing.
    void setCodePage(std::int32_t codePage);
    /// What setCodePage set; 0 until then.
    std::int32_t codePage() const noexcept { return codePage_; }
    /// How many characters a save in `format` would replace in `codePage` (0:
    /// the instance's, else the process's): in a text file those of every
    /// value's text line, in a dump those of every key and text value (an
    /// object's stand-in text included). A header passed to toTextFile is not
    /// counted. Values that have no text form are passed over. Raises 5 for
    /// a code page this system cannot convert; reads the collection only.
    std::int64_t charactersReplaced(FileFormat format, std::int32_t codePage = 0) const;

    /// One value per line in the code page (see above), CR LF between lines.
    /// Returns whether the file was written: false for an empty instance or a
    /// value without a text form (Null, an array). A failed save leaves the
    /// old file as it was. Both savers write through replaceFile
    /// (host/FileSystem.h: links, mode, owner, refused targets);
    /// std::bad_alloc reaches the caller, the old file as it was.
    bool toTextFile(const std::u16string& fPath) const;
    /// As toTextFile(fPath), with a non-empty `header` written first; once every
    /// line could be made, `header` is replaced by its framed form. False for
    /// an empty instance.
    bool toTextFile(const std::u16string& fPath, std::u16string& header) const;
    /// As toTextFile(fPath), converting as `options` say; with refuseLossy a
    /// save that would replace any character returns false and writes nothing
    /// (lastFileFailure: Step::encode and the count).
    bool toTextFile(const std::u16string& fPath, const FileOptions& options) const;
    /// As toTextFile(fPath, header), converting as `options` say; refuseLossy
    /// counts the header's characters too, and `header` stays as it was when
    /// the save refuses.
    bool toTextFile(const std::u16string& fPath, std::u16string& header, const FileOptions& options) const;
    /// Loads one text item per line; all or nothing. Returns the new Count, or 0
    /// for a missing or binary file (lastFileFailure says which); any other
    /// failure returns the Count as it was. std::bad_alloc reaches the caller,
    /// the instance as it was.
    std::int32_t fromTextFile(const std::u16string& fPath, bool Append = false, bool trim = false);
    /// As fromTextFile, reading in the code page `options` name.
    std::int32_t fromTextFile(const std::u16string& fPath, bool Append, bool trim, const FileOptions& options);
    /// Writes every item as a key and value record; returns whether the file
    /// was written: false for an empty instance, what the format cannot hold (a
    /// key or a text longer than 65,535 bytes in the code page, an array) or a
    /// value that loading could not turn into text (a Date outside the years
    /// 100 to 9999 or not finite), with the old file untouched.
    bool toDumpFile(const std::u16string& fPath) const;
    /// As toDumpFile(fPath), converting keys and texts as `options` say; with
    /// refuseLossy a save that would replace any character returns false and
    /// writes nothing (lastFileFailure: Step::encode and the count).
    bool toDumpFile(const std::u16string& fPath, const FileOptions& options) const;
    /// Loads every record as text under its key; all or nothing. Returns the
    /// new Count; 0 for a missing file and the Count as it was for an
    /// unreadable or malformed one, the instance unchanged in both cases and
    /// the reason in lastFileFailure (a malformed dump: the dump check's
    /// message). std::bad_alloc reaches the caller, the instance as it was.
    std::int32_t fromDumpFile(const std::u16string& fPath, bool Append = false, bool trimIt = false);
    /// As fromDumpFile, reading keys and texts in the code page `options` name.
    std::int32_t fromDumpFile(const std::u16string& fPath, bool Append, bool trimIt, const FileOptions& options);

  private:
    using Node = Collection::Node;

    /// Exchanges everything the two instances hold, options and caches included;
    /// what the moves are made of.
    void swapState(Tarnel& other) noexcept;

    /// What a pointer argument points to; raises 5 when it is null.
    template <class T>
    static const T& present(const std::shared_ptr<const T>& p, std::u16string_view argument) {
        if (!p)
            raiseInvalidArgument(u"Tarnel", std::u16string(u"expected an instance for ") + std::u16string(argument) +
                                                u", found a null pointer");
        return *p;
    }

    // Key encoding and argument classification.
    std::u16string encodeKey(std::u16string_view text) const;
    /// encodeKey into a buffer of this thread's, reused by every keyed call so
    /// that a lookup allocates nothing; the view lasts until the next call.
    std::u16string_view encodeKeyScratch(std::u16string_view text) const;
    /// The node under the stored form of `key`: by the key index from the key
    /// itself once it is built, else (the lookup that builds it, or without
    /// the memory for it) under the form encodeKeyScratch writes.
    Node* nodeUnderKey(std::u16string_view key) const;
    /// Whether `stored` is what encodeKey writes for a non-empty key and encoding
    /// that key again (lower-cased first while `fold`) gives the same text, so
    /// that the stored key can stand for its user key.
    static bool encodesToItself(std::u16string_view stored, bool fold) noexcept;
    std::u16string decodeKey(std::u16string_view text) const;
    /// What an IndexOrKey argument names. The numbers are the type codes of the
    /// kind each reads as (2 a 16-bit integer position, 8 a text key, 0 Empty),
    /// kept for whoever passes the classification on as a number.
    enum class IndexOrKeyKind : std::int16_t { neither = 0, position = 2, key = 8 };
    IndexOrKeyKind classifyIndexOrKey(const Variant& arg, std::uint8_t force) const;
    static void assignValue(Variant& dest, const Variant& src);
    /// The key branches of Item, Item's write form and remove, for a key given as text.
    Variant itemByKey(std::u16string_view key) const;
    Variant valueOrByKey(std::u16string_view key, const Variant& fallback) const;
    void setItemByKey(std::u16string_view key, const Variant& val);
    void removeKey(std::u16string_view key);

    // Node walking over the base collection.
    Node* nodeAt(std::int32_t position) const;
    std::u16string nodeKey(const Node* node) const;
    static Variant readNodeValue(const Node* node) { return node->value; }
    /// `v` may live inside what it replaces (the very slot, an element of an
    /// array held there, a value an object held there keeps): Variant's
    /// assignment copies such a value before it lets the old one go.
    static void writeNodeValue(Node* node, const Variant& v) { node->value = v; }
    /// Raises 9 for `index`, which names none of `count` items.
    [[noreturn]] static void raiseNoItemAt(std::int32_t index, std::int32_t count);
    /// What the proxies read and write, one pair per form of name: Item(name)
    /// and Item(name, 0, val).
    Variant readItem(const Variant& indexOrKey) const { return Item(indexOrKey); }
    void writeItem(const Variant& indexOrKey, const Variant& val) { Item(indexOrKey, 0, val); }
    Variant readItem(std::int32_t position) const;
    void writeItem(std::int32_t position, const Variant& val);
    Variant readItem(std::u16string_view key) const { return itemByKey(key); }
    void writeItem(std::u16string_view key, const Variant& val) { setItemByKey(key, val); }
    std::int32_t collectKeys(Array<std::u16string>& keys) const;
    std::int32_t collectKeysAndValues(Array<std::u16string>& keys, Array<Variant>& values) const;

    /// Adding many. Runs `addAll` on the base collection, which it may only
    /// add to at the end, after a Clear when `replace`. A failure of the kind
    /// `onFailure` names puts the instance back as it was, base collection and
    /// key census too; the old base collection stays alive until then, so that
    /// what `addAll` reads from it stays valid. Returns whether all was added.
    enum class OnFailure {
        undoOutOfMemory,  ///< undoes std::bad_alloc; every failure goes on to the caller
        undoAny,          ///< undoes every failure; reports a RaisedError by returning
                          ///< false, and every other failure goes on to the caller
    };
    /// Defined where the state is (src/tarnel/TarnelState.h), for the files
    /// that add many; `AddAll` is called as addAll(Collection&).
    template <class AddAll>
    bool addAllOrNothing(bool replace, OnFailure onFailure, AddAll&& addAll);

    // Reordering.
    void insertAt(const Variant& item, std::u16string_view storedKey, std::int32_t position);
    /// The re-keying changeKeyByIndex and changeIndex end in: `value` goes in
    /// at `insertPosition` under `storedKey` (empty: none), and only when that
    /// has worked does `original`, then at `removePosition`, go; a failure thus
    /// leaves the collection as it was.
    void insertThenRemove(const Variant& value, std::u16string_view storedKey, std::int32_t insertPosition,
                          const Node* original, std::int32_t removePosition);

    static bool isUnallocatedArray(const Variant& v);

    // Files.
    static bool fileExists(const std::u16string& path);
    /// The file's bytes up to and including its first zero byte, if any;
    /// raises 75 when it cannot be read.
    static std::string readTextFile(const std::u16string& path);
    static bool writeFileBytes(const std::u16string& path, const Variant& data);
    /// The characters a save in `format` would replace in `codePage`.
    std::size_t replacedBySave(FileFormat format, std::uint32_t codePage) const;
    /// fromDumpFile's records going in, replacing the items or after them.
    class DumpLoad;
    /// 0 or a code page this system converts (see setCodePage).
    std::int32_t codePage_ = 0;

    std::shared_ptr<Collection> base_;
    /// The memos that keep keyed calls fast and searches linear: the key
    /// census, the suffix memo of AddAutoIndex and uniqueKey with its lock,
    /// and the index of unusual stored keys (src/tarnel/TarnelState.h).
    /// Always present; a move hands it over with base_, whose caches they are.
    std::unique_ptr<detail::TarnelState> state_;
    /// Whether the key census (what the stored keys of base_ look like, so
    /// that a lookup by user key can trust the key index) is current; the
    /// census is recounted in one pass otherwise.
    bool censusCurrent() const noexcept;
    void recountKeys();
    /// After one Add or Remove of `storedKey` (nullopt: keyless) by this
    /// instance: keeps the census current if it was current before the change.
    void noteKeyChange(bool wasCurrent, std::optional<std::u16string_view> storedKey, int delta) noexcept;
    /// The first node whose user key equals `probe` (both lower-cased while
    /// OptionIgnoreKeyCase is set), or nullptr; `position` receives its position.
    Node* scanForKey(std::u16string_view probe, std::int32_t* position) const;
    /// Whether the index of unusual stored keys is current for base_.
    bool decodedKeysCurrent() const noexcept;
    /// What scanForKey(probe) finds, from that index, which it builds when stale.
    Node* firstWithUserKey(std::u16string_view probe);
    /// Keep that index current through one change by this instance, when it
    /// was current before: `node` added at the end, or the node at address
    /// `node` under `storedKey` removed (0: the node under the encoded form of
    /// its user key, which removing by key removes). Drop it when memory runs out.
    void noteAppended(Node* node) noexcept;
    void noteRemoved(std::uintptr_t node, std::optional<std::u16string_view> storedKey) noexcept;
};

/// What t[...] returns on a non-const instance: ItemProxy for an IndexOrKey
/// Variant, PositionProxy for a std::int32_t position, KeyProxy for a key given
/// as text. It names the item and
/// reads or writes it when used, so it is meant to be used in the expression
/// that made it: t[k] = v, Variant v = t[k], t[k].toText(). Every member works
/// on the temporary only. `auto x = t[1];` compiles, as a value returned cannot
/// be refused, but nothing can be done with x (each use names the deleted
/// overload below that says what to write), so no stored proxy reads what a
/// later change has moved to its position. `Name` is what the item is named by;
/// Tarnel's readItem(Name) and writeItem(Name, val) read and write it.
template <class Name>
class Tarnel::BasicItemProxy {
  public:
    BasicItemProxy(const BasicItemProxy&) = delete;
    BasicItemProxy(BasicItemProxy&&) = delete;

    /// Assigns through the assignment form of Item; t[1] = t[2] copies the value.
    void operator=(const Variant& val) && { owner_.writeItem(name_, val); }
    /// t[1] = t[2]: reads the other item first, then assigns.
    template <class OtherName>
    void operator=(BasicItemProxy<OtherName>&& other) && {
        owner_.writeItem(name_, std::move(other).value());
    }

    /// Each reads the item through Item at the moment of the call.
    Variant value() const&& { return owner_.readItem(name_); }
    /// The same as value().
    operator Variant() const&& { return owner_.readItem(name_); }
    /// The same as value().toText().
    std::u16string toText() const&& { return std::move(*this).value().toText(); }
    /// The same as value().toLong().
    std::int32_t toLong() const&& { return std::move(*this).value().toLong(); }
    /// The same as value().toDouble().
    double toDouble() const&& { return std::move(*this).value().toDouble(); }
    /// The same as value().type().
    VarType type() const&& { return std::move(*this).value().type(); }
    /// The same as value().typeName().
    std::u16string typeName() const&& { return std::move(*this).value().typeName(); }
    /// The same as value().isEmpty().
    bool isEmpty() const&& { return std::move(*this).value().isEmpty(); }
    /// The same as value().isNull().
    bool isNull() const&& { return std::move(*this).value().isNull(); }

    /// A proxy kept in a variable: keep the value instead (Variant x = t[k];)
    /// or write through t[k] itself.
    void operator=(const Variant&) & = delete;
    template <class OtherName>
    void operator=(BasicItemProxy<OtherName>&&) & = delete;
    Variant value() const& = delete;
    operator Variant() const& = delete;
    std::u16string toText() const& = delete;
    std::int32_t toLong() const& = delete;
    double toDouble() const& = delete;
    VarType type() const& = delete;
    std::u16string typeName() const& = delete;
    bool isEmpty() const& = delete;
    bool isNull() const& = delete;

  private:
    friend class Tarnel;
    BasicItemProxy(Tarnel& owner, const Name& name) : owner_(owner), name_(name) {}
    Tarnel& owner_;
    Name name_;
};

inline Tarnel::ItemProxy Tarnel::operator[](const Variant& IndexOrKey) {
    return ItemProxy(*this, IndexOrKey);
}

template <std::same_as<std::int32_t> Position>
Tarnel::PositionProxy Tarnel::operator[](Position position) {
    return PositionProxy(*this, position);
}

template <KeyText K>
Tarnel::KeyProxy Tarnel::operator[](const K& key) {
    return KeyProxy(*this, std::u16string_view(key));
}

inline Variant Tarnel::ValueAt(std::int32_t index) const {
    const Node* node = base_->atPosition(index);
    if (node == nullptr) raiseNoItemAt(index, Count());
    return readNodeValue(node);
}

inline void Tarnel::SetValueAt(std::int32_t index, const Variant& val) {
    Node* node = base_->atPosition(index);
    if (node == nullptr) raiseNoItemAt(index, Count());
    writeNodeValue(node, val);
}

inline Variant Tarnel::readItem(std::int32_t position) const {
    // Item(Variant(position)) takes the position as one when no option makes
    // it a key; it then reads the very node nodeAt finds, or else reads Empty
    // or raises, which Item itself is left to do.
    if (!OptionForceAsKey)
        if (const Node* node = base_->atPosition(position); node != nullptr) return readNodeValue(node);
    return Item(Variant(position));
}

inline void Tarnel::writeItem(std::int32_t position, const Variant& val) {
    if (OptionForceAsKey)
        Item(Variant(position), 0, val);
    else
        SetValueAt(position, val);
}

/// The enumerator of NewEnum: a range over the values of the base collection
/// that was current when it was made, kept alive for as long as the range is.
class TARNEL_EXPORT Tarnel::Enumerator {
  public:
    /// The first value of the collection it keeps.
    Collection::const_iterator begin() const noexcept { return collection_->begin(); }
    /// Past the last value.
    Collection::const_iterator end() const noexcept { return collection_->end(); }

  private:
    friend class Tarnel;
    explicit Enumerator(std::shared_ptr<const Collection> c) noexcept : collection_(std::move(c)) {}
    std::shared_ptr<const Collection> collection_;
};

}  // namespace tnl

// The `info` line's model members. Keys: tools/host/INFO.md.
#include "engine/model_json.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine_image.h"
#include "engine/record_eval.h"
#include "pemodel/pe_model.h"

namespace modeljson {

namespace {

// The result is JSON text, not a number. The widest value takes 19 characters (0x, sixteen digits
// and the terminator), so 24 bytes hold any uint64_t.
Json Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

Json Numbers(const int32_t* values, int32_t count) {
  std::vector<Json> items;
  for (int32_t i = 0; i < count; ++i) items.push_back(values[i]);
  return JsonArray(items);
}

// Each structure is read by its own call and fails on its own: its key turns null while the others
// are still written. The three offsets are written whether or not the structure at them could be
// read.
Json Headers(PeImage* image) {
  JsonObject out;
  PeDosHeader dos;
  if (ImageDosHeader(image, &dos)) {
    out.Raw("dos", JsonObject().Num("e_magic", dos.e_magic).Num("e_lfanew", dos.e_lfanew).Done());
  } else {
    out.Null("dos");
  }
  out.Num("nt_headers_offset", ImageNtHeadersOffset(image));
  out.Num("file_header_offset", ImageFileHeaderOffset(image));
  PeFileHeader fh;
  if (ImageFileHeader(image, &fh)) {
    out.Raw("file", JsonObject()
                        .Num("machine", fh.Machine)
                        .Num("number_of_sections", fh.NumberOfSections)
                        .Num("time_date_stamp", fh.TimeDateStamp)
                        .Num("size_of_optional_header", fh.SizeOfOptionalHeader)
                        .Num("characteristics", fh.Characteristics)
                        .Done());
  } else {
    out.Null("file");
  }
  out.Num("optional_header_offset", ImageOptionalHeaderOffset(image));
  PeOptionalHeader32 view;
  if (ImageOptionalHeaderView(image, &view)) {
    uint64_t imageBase = view.ImageBase;
    // For any width but 1 the base has 64 bits, and its upper half is taken from the view's
    // BaseOfData. An ImageBase of 0x40000000 with a BaseOfData of 1 gives 0x140000000. The cast
    // has to come before the shift, since shifting a 32-bit value by 32 is undefined.
    if (image->width != 1) imageBase |= static_cast<uint64_t>(view.BaseOfData) << 32;
    JsonObject o;
    o.Num("magic", view.Magic)
        .Num("address_of_entry_point", view.AddressOfEntryPoint)
        .Raw("image_base", Hex(imageBase))
        .Num("section_alignment", view.SectionAlignment)
        .Num("file_alignment", view.FileAlignment)
        .Num("size_of_image", view.SizeOfImage)
        .Num("size_of_headers", view.SizeOfHeaders)
        .Num("checksum", view.CheckSum)
        .Num("subsystem", view.Subsystem)
        .Num("dll_characteristics", view.DllCharacteristics)
        .Num("number_of_rva_and_sizes", view.NumberOfRvaAndSizes);
    out.Raw("optional", o.Done());
  } else {
    out.Null("optional");
  }
  return out.Done();
}

// Two offsets are given for a directory, from two different model calls: "offset" is asked for by
// index, "rva_offset" is the translation of the directory's RVA.
Json Directories(PeImage* image) {
  std::vector<Json> items;
  const int32_t count = ImageDirectoryCount(image);
  for (int32_t i = 0; i < count; ++i) {
    PeDataDirectory d;
    // The first entry that cannot be read ends the list, so the array can be shorter than the
    // "directory_count" that DescribePeImage writes.
    if (!ImageDirectory(image, i, &d)) break;
    items.push_back(JsonObject()
                        .Num("index", i)
                        .Num("virtual_address", d.VirtualAddress)
                        .Num("size", d.Size)
                        .Num("offset", ImageDirectoryOffset(image, i, nullptr))
                        .Num("rva_offset", ImageRvaToOffset(image, d.VirtualAddress))
                        .Done());
  }
  return JsonArray(items);
}

Json Sections(PeImage* image) {
  std::vector<Json> items;
  // Null says that the table could not be loaded; an empty array says that it was loaded and has
  // no sections. The load comes first because the loop takes its bound from image->sectionCount.
  if (!LoadImageSectionTable(image)) return nullptr;
  for (int32_t i = 0; i < image->sectionCount; ++i) {
    PeSectionHeader s;
    // A PE section header has eight bytes for the name and needs no terminator among them; the
    // ninth is room for one.
    char name[9];
    int32_t headerOffset = -1;
    if (!ImageSection(image, i, &s, name, &headerOffset)) break;
    items.push_back(JsonObject()
                        .Str("name", name)
                        .Num("virtual_size", s.VirtualSize)
                        .Num("virtual_address", s.VirtualAddress)
                        .Num("raw_size", s.SizeOfRawData)
                        .Num("raw_pointer", s.PointerToRawData)
                        .Num("characteristics", s.Characteristics)
                        .Num("header_offset", headerOffset)
                        .Done());
  }
  return JsonArray(items);
}

Json Function(const ImportFunctionRecord& f) {
  JsonObject o;
  // strnlen stops at the end of the array, so a name that fills it without a terminator is still
  // copied within bounds.
  o.Str("name", std::string(f.name, strnlen(f.name, sizeof f.name)));
  // An offset of -1 marks an import by ordinal, which has no hint to print. Its name text is then
  // repeated under "ordinal", and the number is the low 16 bits of the thunk: 0x80000011 gives 17.
  if (f.hintNameOffset == -1) {
    o.Str("ordinal", f.name).Num("ordinal_value", f.thunkValue & 0xFFFF);
  } else {
    o.Num("hint", f.hint);
  }
  o.Num("thunk_offset", f.thunkOffset)
      .Num("thunk_value", f.thunkValue)
      .Num("iat_offset", f.iatOffset)
      .Num("iat_value", f.iatValue)
      .Num("hint_name_offset", f.hintNameOffset);
  return o.Done();
}

Json Imports(PeImage* image) {
  std::vector<Json> items;
  // The count is asked for only after a successful load. A failed load therefore gives an empty
  // array, as an image without imports does; "imports_ok" in DescribePeImage tells the two apart.
  const int32_t dlls = LoadImportDlls(image) ? ImportDescriptorCount(image) : 0;
  for (int32_t d = 0; d < dlls; ++d) {
    ImportDllName dll;
    ImportDescriptor descriptor;
    if (!GetImportDll(image, d, &dll, &descriptor)) break;
    // A list that failed before storing a count is tried once more, as a
    // second caller would; an empty one answers 0 first and 1 after.
    const bool loaded = LoadImportFunctions(image, d) || LoadImportFunctions(image, d);
    std::vector<Json> functions;
    // Asked for even when both loads failed, so whatever count the model then holds is still
    // listed; "functions_ok" carries the failure.
    const int32_t count = ImportFunctionCount(image, d);
    for (int32_t f = 0; f < count; ++f) {
      ImportFunctionRecord record;
      // A record that cannot be fetched is skipped and the loop goes on, unlike the descriptor
      // loop, which stops. A position in the array is therefore not necessarily the function's
      // index in the import list.
      if (GetImportFunction(image, f, d, &record, nullptr, nullptr)) functions.push_back(Function(record));
    }
    items.push_back(JsonObject()
                        .Str("dll", std::string(dll.name, strnlen(dll.name, sizeof dll.name)))
                        .Num("name_rva", dll.nameRva)
                        .Num("name_offset", dll.nameOffset)
                        .Num("original_first_thunk", descriptor.OriginalFirstThunk)
                        .Num("first_thunk", descriptor.FirstThunk)
                        .Bool("functions_ok", loaded)
                        .Raw("functions", JsonArray(functions))
                        .Done());
  }
  return JsonArray(items);
}

// The two offsets are written for unmanaged images too. Without a readable metadata root the other
// four keys are left out, not set to null.
Json Clr(PeImage* image) {
  JsonObject o;
  o.Num("header_offset", ClrHeaderOffset(image)).Num("metadata_root_offset", MetadataRootOffset(image));
  MetadataRootSummary root;
  if (GetMetadataRoot(image, &root)) {
    o.Num("signature", root.signature)
        .Str("version", std::string(root.version, strnlen(root.version, sizeof root.version)))
        .Num("version_length", root.versionLength)
        .Num("streams", root.streamCount);
  }
  return o.Done();
}

}  // namespace

Json Describe(FileWrapObject* files, int32_t handle, int32_t size) {
  Json line = Json::object();
  recordeval::ScannedFile scanned(files, handle, size);
  line["size"] = size;
  line["pe"] = scanned.isPe();
  // A model of a file that is not a PE image is nulls and -1 throughout:
  // the line says what the file is not and stops there.
  if (!scanned.isPe()) return line;
  // Built only after the PE test. It owns the image that DescribePeImage reads, so it has to stay
  // in scope until the members are filled.
  EngineImage model(files, handle, size);
  if (!model.ready()) {
    line["error"] = "out of memory";
    return line;
  }
  line["width"] = model.width();
  JsonObject members;
  DescribePeImage(model.image(), members);
  // The members are merged into the line key by key. A member named "size", "pe" or "width" would
  // replace the value set above, so new keys in DescribePeImage must avoid these names.
  for (auto& [key, value] : members.value().items()) line[key] = value;
  return line;
}

void DescribePeImage(PeImage* image, JsonObject& out) {
  out.Raw("headers", Headers(image));
  out.Num("directory_table_offset", ImageDirectoryTableOffset(image));
  out.Num("directory_count", ImageDirectoryCount(image));
  out.Raw("directories", Directories(image));
  out.Num("section_count", ImageSectionCount(image));
  out.Num("section_table_offset", ImageSectionTableOffset(image));
  out.Raw("sections", Sections(image));
  // The roles are read from the image itself, so ComputeSectionRoles has to run first. When it
  // fails, the key is null and the array is not read.
  out.Raw("roles", ComputeSectionRoles(image) ? Numbers(image->sectionRoles, kSectionRoleCount)
                                              : Json(nullptr));
  // The RVA is a u32, so 0xFFFFFFFF is a value like any other; an unreadable
  // optional header is null.
  PeOptionalHeader32 optional;
  if (ImageOptionalHeaderView(image, &optional)) {
    out.Num("entry_point_rva", static_cast<uint32_t>(ImageEntryPointRva(image)));
  } else {
    out.Null("entry_point_rva");
  }
  out.Num("entry_point_offset", ImageEntryPointOffset(image));
  out.Num("overlay_offset", ImageOverlayOffset(image));
  uint8_t entry[kEntryBytesSize];
  // Goes in as the room in the buffer and is read back as the number of bytes obtained. Only that
  // number is printed, never the bytes, and -1 stands for failure.
  int32_t entryCount = kEntryBytesSize;
  out.Num("entry_bytes", ImageEntryBytes(image, entry, &entryCount) ? entryCount : -1);
  out.Bool("imports_ok", LoadImportDlls(image));
  out.Raw("imports", Imports(image));
  out.Bool("managed", IsManagedImage(image));
  out.Raw("clr", Clr(image));
  AddImportListKeys(image, out);
}

}  // namespace modeljson

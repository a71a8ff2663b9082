// The settings store's two backends and the properties that choose them.
#include "settings/SaveDesktop.h"

#include "diagnostics/DateTime.h"
#include "diagnostics/Utilitario.h"
#include "settings/IniFile.h"
#include "settings/KeyStore.h"

namespace {

// An empty path becomes "/", "/home/a" becomes "/home/a/", and a path that already ends in a slash
// is returned unchanged, so names can be appended directly.
std::string WithTrailingSlash(const std::string& path)
{
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

// Looked up at each call and used for both writing and reading INI floats. A file written with one
// separator has to be read back under the same one.
char DecimalSeparator()
{
    return UserFormatSettings().DecimalSeparator;
}

} // namespace

TSaveDesktop::TSaveDesktop()
{
    // The backends are prepared by the most derived class, once it exists.
    AbreArmazenamento();
    // The root fields were already set inside AbreArmazenamento. SetStoreIni is the call that
    // creates the INI object, which AbreArmazenamento does not do.
    SetHKey(hkCurrentUser);
    SetStyle(toRegistry);
    SetStoreIni(toUserSettingsFolder);
    FCustomUserSettingsFolder.clear();
}

TSaveDesktop::~TSaveDesktop()
{
    FechaArmazenamento();
}

void TSaveDesktop::AbreArmazenamento()
{
    // Both root fields start value-initialised, so primary and fallback would be the same root
    // without this. Once a root has been chosen, a reopening keeps it.
    if (!FRootChosen)
        SetHKey(FHKey);
    m_oRegistro = std::make_unique<TKeyStore>();
    m_oRegistro->SetRootKey(FInternalKey);
    // Reopening puts RegDiretorio back to the default, so a caller's own path has to be set again
    // afterwards.
    SetRegDiretorio(kDefaultRegDiretorio);
}

// Drops both backends. AbreArmazenamento brings back only the key store; the INI object returns
// with SetStoreIni.
void TSaveDesktop::FechaArmazenamento()
{
    m_oRegistro.reset();
    m_oIniFile.reset();
}

// The same string is the key path in the key store and the section name in the INI file. With no
// key store open, the path is just kept for later.
void TSaveDesktop::SetRegDiretorio(const std::string& value)
{
    FRegDiretorio = value;
    if (m_oRegistro)
        m_oRegistro->OpenKey(FRegDiretorio, true);
}

// Choosing one root makes the other the fallback: hkLocalMachine gives LocalMachine as primary and
// CurrentUser as backup. An open key store is not moved here; AbreChavePrimaria and ExisteValor
// apply the roots at their next call.
void TSaveDesktop::SetHKey(ThKey value)
{
    FHKey = value;
    FInternalKey = value == hkCurrentUser ? TRegRoot::CurrentUser : TRegRoot::LocalMachine;
    FBackupKey = value == hkCurrentUser ? TRegRoot::LocalMachine : TRegRoot::CurrentUser;
    FRootChosen = true;
}

void TSaveDesktop::SetStyle(TtoStyle value)
{
    FtoStyle = value;
}

// Replaces the INI object with one for the new place. With the user folder and a custom name
// "Studio", the file is Studio/Studio.sav under the application data folder; a blank name uses the
// executable's name for both parts.
void TSaveDesktop::SetStoreIni(TtoStorePlace value)
{
    FtoStorePlace = value;
    m_oIniFile.reset();
    std::string path;
    if (value == toCurrentFolder)
        path = ExecutableDir() + ExecutableName() + ".sav";
    else if (TrimText(FCustomUserSettingsFolder).empty())
        path = PastaArmazenamento("") + ExecutableName() + ".sav";
    else
        path = PastaArmazenamento(FCustomUserSettingsFolder) + FCustomUserSettingsFolder + ".sav";
    m_oIniFile = std::make_unique<TIniFile>(path);
}

void TSaveDesktop::SetCustomUserSettingsFolder(const std::string& value)
{
    FCustomUserSettingsFolder = value;
    // The INI path depends on the custom name, so it is worked out again. Under toCurrentFolder it
    // comes out the same.
    SetStoreIni(FtoStorePlace);
}

std::string TSaveDesktop::IniFilePath() const
{
    return m_oIniFile ? m_oIniFile->FileName() : "";
}

// Under the registry style, or with no INI object, there is nothing to copy and the result is true
// with error left untouched.
bool TSaveDesktop::ReadStorageOnce(std::string& error)
{
    return FtoStyle != toIniFile || !m_oIniFile || m_oIniFile->HoldCopy(error);
}

void TSaveDesktop::ForgetStorageCopy()
{
    // Does not look at the style, so a copy taken before a switch to the registry style can still
    // be dropped.
    if (m_oIniFile)
        m_oIniFile->ForgetCopy();
}

// Besides building the path, it creates the folder when absent, with access for the owner alone
// (0700). An empty sSubPasta stands for the executable's name.
std::string TSaveDesktop::PastaArmazenamento(const std::string& sSubPasta) const
{
    const std::string base = WithTrailingSlash(PastaEspecial(CSIDL_APPDATA));
    const std::string folder =
        WithTrailingSlash(base + (sSubPasta.empty() ? ExecutableName() : sSubPasta));
    // A folder that cannot be made shows at the first write, which names the file.
    if (!ExisteDiretorio(folder))
        CriarDiretorio(folder, 0700);
    return folder;
}

// A look-up may have left the key store on the fallback root, so writes come through here first to
// land in the primary one.
bool TSaveDesktop::AbreChavePrimaria()
{
    m_oRegistro->SetRootKey(FInternalKey);
    return m_oRegistro->OpenKey(FRegDiretorio, true);
}

bool TSaveDesktop::ExisteValor(const std::string& sNome)
{
    if (FtoStyle == toIniFile)
        return m_oIniFile->ValueExists(FRegDiretorio, sNome);
    // The store stays on the key where the value was found, so the read that
    // follows takes it from that root.
    if (AbreChavePrimaria() && m_oRegistro->ValueExists(sNome))
        return true;
    // If the value is in neither root, the store is left on the fallback root.
    m_oRegistro->SetRootKey(FBackupKey);
    return m_oRegistro->OpenKey(FRegDiretorio, true) && m_oRegistro->ValueExists(sNome);
}

void TSaveDesktop::GravaInteger(const std::string& sNome, int iValor)
{
    if (FtoStyle == toIniFile) {
        m_oIniFile->WriteInteger(FRegDiretorio, sNome, iValor);
        return;
    }
    if (!AbreChavePrimaria())
        throw ESaveDesktopError("SaveDesktop: Registro não pode ser salvo na pasta\n\r" +
                                FRegDiretorio);
    m_oRegistro->WriteInteger(sNome, iValor);
}

void TSaveDesktop::GravaDouble(const std::string& sNome, double dValor)
{
    if (FtoStyle == toIniFile) {
        m_oIniFile->WriteFloat(FRegDiretorio, sNome, dValor, DecimalSeparator());
        return;
    }
    AbreChavePrimaria();
    m_oRegistro->WriteFloat(sNome, dValor);
}

void TSaveDesktop::GravaString(const std::string& sNome, const std::string& sValor)
{
    if (FtoStyle == toIniFile) {
        m_oIniFile->WriteString(FRegDiretorio, sNome, sValor);
        return;
    }
    AbreChavePrimaria();
    m_oRegistro->WriteString(sNome, sValor);
}

void TSaveDesktop::GravaBoolean(const std::string& sNome, bool bValor)
{
    if (FtoStyle == toIniFile) {
        m_oIniFile->WriteBool(FRegDiretorio, sNome, bValor);
        return;
    }
    AbreChavePrimaria();
    m_oRegistro->WriteBool(sNome, bValor);
}

// Under the registry style this reads from the root where ExisteValor left the store, and a
// missing value raises ERegistryError. Call ExisteValor first; the same holds for the other Le
// methods.
int TSaveDesktop::LeInteger(const std::string& sNome)
{
    if (FtoStyle == toIniFile)
        return m_oIniFile->ReadInteger(FRegDiretorio, sNome, 0);
    return m_oRegistro->ReadInteger(sNome);
}

double TSaveDesktop::LeDouble(const std::string& sNome)
{
    // The key store takes and returns the double itself, so the separator matters to the INI
    // branch alone.
    if (FtoStyle == toIniFile)
        return m_oIniFile->ReadFloat(FRegDiretorio, sNome, 0, DecimalSeparator());
    return m_oRegistro->ReadFloat(sNome);
}

std::string TSaveDesktop::LeString(const std::string& sNome)
{
    if (FtoStyle == toIniFile)
        return m_oIniFile->ReadString(FRegDiretorio, sNome, "");
    return m_oRegistro->ReadString(sNome);
}

bool TSaveDesktop::LeBoolean(const std::string& sNome)
{
    if (FtoStyle == toIniFile)
        return m_oIniFile->ReadBool(FRegDiretorio, sNome, false);
    return m_oRegistro->ReadBool(sNome);
}

// The settings store: named program variables (and the places of controls)
// registered with a default, loaded at registration and written back only on
// request, in an INI file or in the typed key store.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TIniFile;
class TKeyStore;
enum class TRegRoot;  // settings/KeyStore.h

enum ThKey : unsigned char { hkCurrentUser = 0, hkLocalMachine = 1 };
enum TtoStyle : unsigned char { toRegistry = 0, toIniFile = 1 };
enum TtoStorePlace : unsigned char { toUserSettingsFolder = 0, toCurrentFolder = 1 };

// A control whose place and size the store keeps; a window adapter implements it.
class ISavedControl {
public:
    virtual ~ISavedControl() = default;
    virtual std::string Name() const = 0;
    virtual int Left() const = 0;
    virtual void SetLeft(int value) = 0;
    virtual int Top() const = 0;
    virtual void SetTop(int value) = 0;
    virtual int Height() const = 0;
    virtual void SetHeight(int value) = 0;
    virtual int Width() const = 0;
    virtual void SetWidth(int value) = 0;
    virtual int ClientHeight() const = 0;
    virtual void SetClientHeight(int value) = 0;
    virtual int ClientWidth() const = 0;
    virtual void SetClientWidth(int value) = 0;
};

// The store's own failure, raised when the key store cannot take a value.
class ESaveDesktopError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TLoadControlEvent = std::function<void(ISavedControl* oObjeto)>;
using TLoadStringEvent =
    std::function<void(const std::string& sNome, std::string* psVar, const std::string& sPadrao)>;
using TLoadIntegerEvent = std::function<void(const std::string& sNome, int* piVar, int iPadrao)>;
using TLoadBooleanEvent = std::function<void(const std::string& sNome, bool* pbVar, bool bPadrao)>;
using TLoadDoubleEvent =
    std::function<void(const std::string& sNome, double* pdVar, double dPadrao)>;
using TWritingEvent =
    std::function<void(const std::string& sNome, int iProgress, int iTotal)>;

// The registrations and every operation callers use; the storage itself is
// the derived class's.
class TCustomSaveDesktop {
public:
    // Kind codes of RemoverVariavel.
    static constexpr int kInteger = 3;
    static constexpr int kDouble = 5;
    static constexpr int kBoolean = 11;
    static constexpr int kString = 256;

    TCustomSaveDesktop() = default;
    virtual ~TCustomSaveDesktop() = default;
    TCustomSaveDesktop(const TCustomSaveDesktop&) = delete;
    TCustomSaveDesktop& operator=(const TCustomSaveDesktop&) = delete;

    // Register the variable and return its stored value (the default when none
    // is stored); the variable itself is the caller's to assign.
    int AdicionarVariavel(const std::string& sNome, int* piVar, int iPadrao);
    double AdicionarVariavel(const std::string& sNome, double* pdVar, double dPadrao);
    bool AdicionarVariavel(const std::string& sNome, bool* pbVar, bool bPadrao);
    std::string AdicionarVariavel(const std::string& sNome, std::string* psVar,
                                  const std::string& sPadrao);

    bool ExisteVariavel(const std::string& sNome) const;
    // A stored text read without registering a variable: writing the settings
    // back leaves the key in the file as its owner wrote it.
    std::string LerString(const std::string& sNome, const std::string& sPadrao);
    void RemoverVariavel(const std::string& sNome, int iVariavel);
    void RemoverTodasVariaveis();
    void RecarregarVariaveis();

    void ExportaControle(const std::string& sNome);
    void ExportaControles();
    void ExportaControlesInteger();
    void ExportaControlesDouble();
    void ExportaControlesBoolean();
    void ExportaControlesString();

    void AdicionarControle(ISavedControl* oObjeto, bool bSizable);
    void RemoverControle(ISavedControl* oObjeto);

    TLoadControlEvent OnLoadControle;
    TLoadStringEvent OnLoadString;
    TLoadIntegerEvent OnLoadInteger;
    TLoadBooleanEvent OnLoadBoolean;
    TLoadDoubleEvent OnLoadDouble;
    TWritingEvent OnWriting;

protected:
    virtual bool ExisteValor(const std::string& sNome) = 0;
    virtual void GravaInteger(const std::string& sNome, int iValor) = 0;
    virtual void GravaDouble(const std::string& sNome, double dValor) = 0;
    virtual void GravaString(const std::string& sNome, const std::string& sValor) = 0;
    virtual void GravaBoolean(const std::string& sNome, bool bValor) = 0;
    virtual int LeInteger(const std::string& sNome) = 0;
    virtual double LeDouble(const std::string& sNome) = 0;
    virtual std::string LeString(const std::string& sNome) = 0;
    virtual bool LeBoolean(const std::string& sNome) = 0;
    virtual void AbreArmazenamento() = 0;
    virtual void FechaArmazenamento() = 0;

private:
    int CarregaInteger(const std::string& sNome, int iPadrao);
    double CarregaDouble(const std::string& sNome, double dPadrao);
    bool CarregaBoolean(const std::string& sNome, bool bPadrao);
    std::string CarregaString(const std::string& sNome, const std::string& sPadrao);
    void CarregaControle(ISavedControl* oObjeto, bool bSizable);
    static std::string NomePropriedade(const ISavedControl* oObjeto, const std::string& sPropriedade);
    void Writing(const std::string& sNome, size_t iProgress, size_t iTotal);

    std::vector<ISavedControl*> m_oControleLista;

    // Per kind, three sequences in step: the variable's address, its default
    // and its storage name.
    std::vector<int*> m_oControleListaInteger;
    std::vector<int> m_oControleListaPadraoInteger;
    std::vector<std::string> m_sControleListaInteger;

    std::vector<double*> m_oControleListaDouble;
    std::vector<double> m_oControleListaPadraoDouble;
    std::vector<std::string> m_sControleListaDouble;

    std::vector<std::string*> m_oControleListaString;
    std::vector<std::string> m_oControleListaPadraoString;
    std::vector<std::string> m_sControleListaString;

    std::vector<bool*> m_oControleListaBoolean;
    std::vector<bool> m_oControleListaPadraoBoolean;
    std::vector<std::string> m_sControleListaBoolean;
};

// The store on its two backends, chosen by Style; the place of the INI file
// follows StoreIni and CustomUserSettingsFolder.
class TSaveDesktop : public TCustomSaveDesktop {
public:
    TSaveDesktop();
    ~TSaveDesktop() override;

    const std::string& RegDiretorio() const { return FRegDiretorio; }
    void SetRegDiretorio(const std::string& value);
    ThKey HKey() const { return FHKey; }
    void SetHKey(ThKey value);
    TtoStyle Style() const { return FtoStyle; }
    void SetStyle(TtoStyle value);
    TtoStorePlace StoreIni() const { return FtoStorePlace; }
    void SetStoreIni(TtoStorePlace value);
    const std::string& CustomUserSettingsFolder() const { return FCustomUserSettingsFolder; }
    void SetCustomUserSettingsFolder(const std::string& value);

    // The file the INI style reads and writes.
    std::string IniFilePath() const;

    // INI style: reads the file once and answers every look-up from that copy
    // until ForgetStorageCopy (writes still go to the file). False with the
    // reason when the file could not be taken; every look-up then finds
    // nothing, so each variable gets its default.
    bool ReadStorageOnce(std::string& error);
    void ForgetStorageCopy();

    static constexpr const char* kDefaultRegDiretorio = "\\SOFTWARE\\Ambrelo\\SaveDesktop";

protected:
    bool ExisteValor(const std::string& sNome) override;
    void GravaInteger(const std::string& sNome, int iValor) override;
    void GravaDouble(const std::string& sNome, double dValor) override;
    void GravaString(const std::string& sNome, const std::string& sValor) override;
    void GravaBoolean(const std::string& sNome, bool bValor) override;
    int LeInteger(const std::string& sNome) override;
    double LeDouble(const std::string& sNome) override;
    std::string LeString(const std::string& sNome) override;
    bool LeBoolean(const std::string& sNome) override;
    void AbreArmazenamento() override;
    void FechaArmazenamento() override;

private:
    std::string PastaArmazenamento(const std::string& sSubPasta) const;
    // Positions the key store on the primary root and on RegDiretorio there.
    bool AbreChavePrimaria();

    std::string FRegDiretorio;
    std::unique_ptr<TKeyStore> m_oRegistro;
    std::unique_ptr<TIniFile> m_oIniFile;
    ThKey FHKey = hkCurrentUser;
    TtoStyle FtoStyle = toRegistry;
    TtoStorePlace FtoStorePlace = toUserSettingsFolder;
    TRegRoot FInternalKey {};  // primary root: writes go there, look-ups try it first
    TRegRoot FBackupKey {};    // fallback root: look-ups try it second
    bool FRootChosen = false;
    std::string FCustomUserSettingsFolder;
};

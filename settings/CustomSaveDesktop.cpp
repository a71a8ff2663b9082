// Registrations of the settings store: variables of four kinds and controls,
// loading them at registration and writing them back on request.
#include <algorithm>

#include "diagnostics/Utilitario.h"
#include "settings/SaveDesktop.h"

namespace {

// Links named values in a settings store to the caller's own variables and controls. Each variable
// kind has three parallel lists, of addresses, names and defaults, where one index stands for one
// registration, so the three must grow and shrink together. Registering loads the stored value or
// the default; reloading writes through the registered addresses, and exporting reads through
// them. Controls have a list of their own and are stored as integers. Registered variables and
// controls must live until they are removed here.
template <typename T>
void EraseAt(std::vector<T>& list, size_t index)
{
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// The first entry whose name matches without regard to case.
bool FindNoCase(const std::vector<std::string>& names, const std::string& name, size_t& index)
{
    // index is set only on a match; of names that differ only in case, the earliest registration
    // is found.
    const std::string wanted = UpperAscii(name);
    for (size_t i = 0; i < names.size(); ++i) {
        if (UpperAscii(names[i]) == wanted) {
            index = i;
            return true;
        }
    }
    return false;
}

// The first entry with an address whose name is exactly the given one.
template <typename T>
bool FindExact(const std::vector<T*>& addresses, const std::vector<std::string>& names,
               const std::string& name, size_t& index)
{
    for (size_t i = 0; i < names.size(); ++i) {
        // Entries with a null address are passed over, so the caller may dereference the address
        // at index without a test.
        if (addresses[i] && names[i] == name) {
            index = i;
            return true;
        }
    }
    return false;
}

} // namespace

int TCustomSaveDesktop::CarregaInteger(const std::string& sNome, int iPadrao)
{
    // ExisteValor decides, not the value read, so a stored 0 is not mistaken for a missing value.
    return ExisteValor(sNome) ? LeInteger(sNome) : iPadrao;
}

double TCustomSaveDesktop::CarregaDouble(const std::string& sNome, double dPadrao)
{
    return ExisteValor(sNome) ? LeDouble(sNome) : dPadrao;
}

bool TCustomSaveDesktop::CarregaBoolean(const std::string& sNome, bool bPadrao)
{
    return ExisteValor(sNome) ? LeBoolean(sNome) : bPadrao;
}

std::string TCustomSaveDesktop::CarregaString(const std::string& sNome, const std::string& sPadrao)
{
    return ExisteValor(sNome) ? LeString(sNome) : sPadrao;
}

int TCustomSaveDesktop::AdicionarVariavel(const std::string& sNome, int* piVar, int iPadrao)
{
    // The pushes come before the load, so the variable stays registered even if reading raises an
    // exception. Names are not checked: registering one twice adds a second entry.
    m_oControleListaInteger.push_back(piVar);
    m_sControleListaInteger.push_back(sNome);
    m_oControleListaPadraoInteger.push_back(iPadrao);
    int value = CarregaInteger(sNome, iPadrao);
    // The handler sees the loaded value, not the caller's variable.
    if (OnLoadInteger)
        OnLoadInteger(sNome, &value, iPadrao);
    // *piVar is not assigned: the caller must store the returned value, or a later export writes
    // the variable's old content.
    return value;
}

double TCustomSaveDesktop::AdicionarVariavel(const std::string& sNome, double* pdVar,
                                             double dPadrao)
{
    // A null address is accepted: the entry counts for ExisteVariavel but is passed over when
    // reloading and exporting.
    m_oControleListaDouble.push_back(pdVar);
    m_sControleListaDouble.push_back(sNome);
    m_oControleListaPadraoDouble.push_back(dPadrao);
    double value = CarregaDouble(sNome, dPadrao);
    if (OnLoadDouble)
        OnLoadDouble(sNome, &value, dPadrao);
    return value;
}

bool TCustomSaveDesktop::AdicionarVariavel(const std::string& sNome, bool* pbVar, bool bPadrao)
{
    m_oControleListaBoolean.push_back(pbVar);
    m_sControleListaBoolean.push_back(sNome);
    m_oControleListaPadraoBoolean.push_back(bPadrao);
    bool value = CarregaBoolean(sNome, bPadrao);
    if (OnLoadBoolean)
        OnLoadBoolean(sNome, &value, bPadrao);
    return value;
}

std::string TCustomSaveDesktop::AdicionarVariavel(const std::string& sNome, std::string* psVar,
                                                  const std::string& sPadrao)
{
    m_oControleListaString.push_back(psVar);
    m_sControleListaString.push_back(sNome);
    m_oControleListaPadraoString.push_back(sPadrao);
    std::string value = CarregaString(sNome, sPadrao);
    if (OnLoadString)
        OnLoadString(sNome, &value, sPadrao);
    return value;
}

std::string TCustomSaveDesktop::LerString(const std::string& sNome, const std::string& sPadrao)
{
    // Reads without registering and without calling OnLoadString.
    return CarregaString(sNome, sPadrao);
}

bool TCustomSaveDesktop::ExisteVariavel(const std::string& sNome) const
{
    size_t index = 0;
    // Case is ignored here but not in ExportaControle: with "Zoom" registered, "zoom" gives true
    // here, yet ExportaControle("zoom") writes nothing.
    return FindNoCase(m_sControleListaInteger, sNome, index) ||
           FindNoCase(m_sControleListaString, sNome, index) ||
           FindNoCase(m_sControleListaBoolean, sNome, index) ||
           FindNoCase(m_sControleListaDouble, sNome, index);
}

void TCustomSaveDesktop::RemoverVariavel(const std::string& sNome, int iVariavel)
{
    size_t i = 0;
    // The same name may be registered under several kinds, so the kind must be given. One call
    // drops one entry of that kind; the stored value is not touched, and an unknown kind does
    // nothing.
    switch (iVariavel) {
    case kInteger:
        if (FindNoCase(m_sControleListaInteger, sNome, i)) {
            // Leaving out one of the three would shift later entries against each other, and a
            // variable would be saved under its neighbour's name.
            EraseAt(m_oControleListaInteger, i);
            EraseAt(m_sControleListaInteger, i);
            EraseAt(m_oControleListaPadraoInteger, i);
        }
        break;
    case kDouble:
        if (FindNoCase(m_sControleListaDouble, sNome, i)) {
            EraseAt(m_oControleListaDouble, i);
            EraseAt(m_sControleListaDouble, i);
            EraseAt(m_oControleListaPadraoDouble, i);
        }
        break;
    case kBoolean:
        if (FindNoCase(m_sControleListaBoolean, sNome, i)) {
            EraseAt(m_oControleListaBoolean, i);
            EraseAt(m_sControleListaBoolean, i);
            EraseAt(m_oControleListaPadraoBoolean, i);
        }
        break;
    case kString:
        if (FindNoCase(m_sControleListaString, sNome, i)) {
            EraseAt(m_oControleListaString, i);
            EraseAt(m_sControleListaString, i);
            EraseAt(m_oControleListaPadraoString, i);
        }
        break;
    default:
        break;
    }
}

void TCustomSaveDesktop::RemoverTodasVariaveis()
{
    // The registered controls stay; only the variables' twelve lists are emptied.
    try {
        m_oControleListaInteger.clear();
        m_sControleListaInteger.clear();
        m_oControleListaPadraoInteger.clear();
        m_oControleListaDouble.clear();
        m_sControleListaDouble.clear();
        m_oControleListaPadraoDouble.clear();
        m_oControleListaString.clear();
        m_sControleListaString.clear();
        m_oControleListaPadraoString.clear();
        m_oControleListaBoolean.clear();
        m_sControleListaBoolean.clear();
        m_oControleListaPadraoBoolean.clear();
    } catch (...) {
    }
}

void TCustomSaveDesktop::RecarregarVariaveis()
{
    // Unlike registration, this assigns to the caller's variables and calls no OnLoad handler. A
    // name missing from the store puts the default back, so unsaved changes are lost.
    for (size_t i = 0; i < m_oControleListaInteger.size(); ++i) {
        if (m_oControleListaInteger[i])
            *m_oControleListaInteger[i] =
                CarregaInteger(m_sControleListaInteger[i], m_oControleListaPadraoInteger[i]);
    }
    for (size_t i = 0; i < m_oControleListaString.size(); ++i) {
        if (m_oControleListaString[i])
            *m_oControleListaString[i] =
                CarregaString(m_sControleListaString[i], m_oControleListaPadraoString[i]);
    }
    for (size_t i = 0; i < m_oControleListaBoolean.size(); ++i) {
        if (m_oControleListaBoolean[i])
            *m_oControleListaBoolean[i] =
                CarregaBoolean(m_sControleListaBoolean[i], m_oControleListaPadraoBoolean[i]);
    }
    for (size_t i = 0; i < m_oControleListaDouble.size(); ++i) {
        if (m_oControleListaDouble[i])
            *m_oControleListaDouble[i] =
                CarregaDouble(m_sControleListaDouble[i], m_oControleListaPadraoDouble[i]);
    }
}

void TCustomSaveDesktop::Writing(const std::string& sNome, size_t iProgress, size_t iTotal)
{
    // iProgress is the zero-based index of the entry just written: three entries report 0, 1 and 2
    // of 3, and skipped null addresses leave gaps.
    if (OnWriting)
        OnWriting(sNome, static_cast<int>(iProgress), static_cast<int>(iTotal));
}

void TCustomSaveDesktop::ExportaControlesInteger()
{
    for (size_t i = 0; i < m_oControleListaInteger.size(); ++i) {
        if (!m_oControleListaInteger[i])
            continue;
        // The variable's content at this moment is written, not the value loaded at registration.
        GravaInteger(m_sControleListaInteger[i], *m_oControleListaInteger[i]);
        Writing(m_sControleListaInteger[i], i, m_oControleListaInteger.size());
    }
}

void TCustomSaveDesktop::ExportaControlesDouble()
{
    for (size_t i = 0; i < m_oControleListaDouble.size(); ++i) {
        if (!m_oControleListaDouble[i])
            continue;
        GravaDouble(m_sControleListaDouble[i], *m_oControleListaDouble[i]);
        Writing(m_sControleListaDouble[i], i, m_oControleListaDouble.size());
    }
}

void TCustomSaveDesktop::ExportaControlesBoolean()
{
    for (size_t i = 0; i < m_oControleListaBoolean.size(); ++i) {
        if (!m_oControleListaBoolean[i])
            continue;
        GravaBoolean(m_sControleListaBoolean[i], *m_oControleListaBoolean[i]);
        Writing(m_sControleListaBoolean[i], i, m_oControleListaBoolean.size());
    }
}

void TCustomSaveDesktop::ExportaControlesString()
{
    for (size_t i = 0; i < m_oControleListaString.size(); ++i) {
        if (!m_oControleListaString[i])
            continue;
        GravaString(m_sControleListaString[i], *m_oControleListaString[i]);
        Writing(m_sControleListaString[i], i, m_oControleListaString.size());
    }
}

void TCustomSaveDesktop::ExportaControles()
{
    for (size_t i = 0; i < m_oControleLista.size(); ++i) {
        ISavedControl* control = m_oControleLista[i];
        if (!control)
            continue;
        // All six are written whatever bSizable was at registration, since that flag is not kept;
        // CarregaControle decides whether sizes are used.
        GravaInteger(NomePropriedade(control, "Left"), control->Left());
        GravaInteger(NomePropriedade(control, "Top"), control->Top());
        GravaInteger(NomePropriedade(control, "Height"), control->Height());
        GravaInteger(NomePropriedade(control, "Width"), control->Width());
        GravaInteger(NomePropriedade(control, "ClientHeight"), control->ClientHeight());
        GravaInteger(NomePropriedade(control, "ClientWidth"), control->ClientWidth());
        Writing(control->Name(), i, m_oControleLista.size());
    }
    // Each kind reports progress from 0 against its own list, so a display sees up to five runs in
    // a row.
    ExportaControlesInteger();
    ExportaControlesDouble();
    ExportaControlesBoolean();
    ExportaControlesString();
}

void TCustomSaveDesktop::ExportaControle(const std::string& sNome)
{
    size_t i = 0;
    // At most one entry is written: a name registered both as integer and as double saves the
    // integer. Controls are not searched, and an unknown name does nothing.
    if (FindExact(m_oControleListaInteger, m_sControleListaInteger, sNome, i)) {
        GravaInteger(sNome, *m_oControleListaInteger[i]);
        Writing(sNome, i, m_oControleListaInteger.size());
    } else if (FindExact(m_oControleListaString, m_sControleListaString, sNome, i)) {
        GravaString(sNome, *m_oControleListaString[i]);
        Writing(sNome, i, m_oControleListaString.size());
    } else if (FindExact(m_oControleListaBoolean, m_sControleListaBoolean, sNome, i)) {
        GravaBoolean(sNome, *m_oControleListaBoolean[i]);
        Writing(sNome, i, m_oControleListaBoolean.size());
    } else if (FindExact(m_oControleListaDouble, m_sControleListaDouble, sNome, i)) {
        GravaDouble(sNome, *m_oControleListaDouble[i]);
        Writing(sNome, i, m_oControleListaDouble.size());
    }
}

std::string TCustomSaveDesktop::NomePropriedade(const ISavedControl* oObjeto,
                                                const std::string& sPropriedade)
{
    // A control named "Panel" keeps its left edge under "Panel.Left". Two controls of one name
    // share their values, and a renamed control does not find its old ones.
    return oObjeto->Name() + "." + sPropriedade;
}

void TCustomSaveDesktop::CarregaControle(ISavedControl* oObjeto, bool bSizable)
{
    // Pairs a property name with its setter. The names must match those in ExportaControles, or
    // the written values are not found again.
    struct TProperty {
        const char* name;
        void (ISavedControl::*set)(int);
    };
    static const TProperty place[] = {{"Left", &ISavedControl::SetLeft},
                                      {"Top", &ISavedControl::SetTop}};
    // Client sizes come last, so where they and the outer sizes affect each other, the client size
    // decides.
    static const TProperty size[] = {{"Height", &ISavedControl::SetHeight},
                                     {"Width", &ISavedControl::SetWidth},
                                     {"ClientWidth", &ISavedControl::SetClientWidth},
                                     {"ClientHeight", &ISavedControl::SetClientHeight}};
    auto load = [this, oObjeto](const TProperty& property) {
        const std::string name = NomePropriedade(oObjeto, property.name);
        // A property with no stored value leaves the control as it is; there is no default.
        if (ExisteValor(name))
            (oObjeto->*property.set)(LeInteger(name));
    };
    for (const TProperty& property : place)
        load(property);
    if (bSizable) {
        for (const TProperty& property : size)
            load(property);
    }
}

void TCustomSaveDesktop::AdicionarControle(ISavedControl* oObjeto, bool bSizable)
{
    if (!oObjeto)
        return;
    m_oControleLista.push_back(oObjeto);
    CarregaControle(oObjeto, bSizable);
    // Runs after loading, so the handler can override the stored place.
    if (OnLoadControle)
        OnLoadControle(oObjeto);
}

void TCustomSaveDesktop::RemoverControle(ISavedControl* oObjeto)
{
    // std::remove gathers the kept pointers at the front and erase cuts off the rest, so a control
    // added twice is gone after one call.
    m_oControleLista.erase(std::remove(m_oControleLista.begin(), m_oControleLista.end(), oObjeto),
                           m_oControleLista.end());
}

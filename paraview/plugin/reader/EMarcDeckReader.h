#ifndef EMARCDECKREADER_H
#define EMARCDECKREADER_H

#include "MarcDeckModule.h"

#include <vtkDataArraySelection.h>
#include <vtkNew.h>
#include <vtkUnstructuredGridAlgorithm.h>

#include <string>

// ParaView's reader of a Marc deck: the deck's whole mesh, as `marc-import --mesh`
// writes it (the same EMeshReader and EVtkGrid), as one unstructured grid with
// point data `node_id` and cell data `element_id` and `marc_type`, and the
// element and node sets chosen as arrays `set:NAME`. The deck is read once for
// the sets' names (RequestInformation) and that mesh is shown; on a thread of
// its own, while this one reports the bytes read as progress and turns
// ParaView's abort into the reader's cancel. A failed, aborted or changed read
// gives an empty grid, never a part of the mesh.
class MARCDECK_EXPORT EMarcDeckReader : public vtkUnstructuredGridAlgorithm
{
public:
    static EMarcDeckReader *New();
    vtkTypeMacro(EMarcDeckReader, vtkUnstructuredGridAlgorithm);
    void PrintSelf(ostream &os, vtkIndent indent) override;

    void SetFileName(const char *fileName);
    const char *GetFileName() const { return m_fileName.c_str(); }

    // 1 when the file is a text file with a coordinates or connectivity keyword
    // line near its top, so that a Tecplot `.dat` is left to ParaView's reader of
    // those.
    int CanReadFile(const char *fileName);

    // The deck's element and node sets, each an array of the grid where enabled:
    // by default the first 64 of both kinds in the deck's order, as --mesh.
    vtkDataArraySelection *GetElementSetSelection() { return m_elementSets; }
    vtkDataArraySelection *GetNodeSetSelection() { return m_nodeSets; }

    // A change of the sets chosen is a change of the reader.
    vtkMTimeType GetMTime() override;

protected:
    EMarcDeckReader();
    ~EMarcDeckReader() override;

    int RequestInformation(vtkInformation *request, vtkInformationVector **inputVector,
                           vtkInformationVector *outputVector) override;
    int RequestData(vtkInformation *request, vtkInformationVector **inputVector,
                    vtkInformationVector *outputVector) override;

private:
    EMarcDeckReader(const EMarcDeckReader &) = delete;
    void operator=(const EMarcDeckReader &) = delete;

    struct Deck;
    // Reads the deck named into m_deck's mesh; false on a failure, which it
    // reports, or on abort.
    bool readDeck();

    std::string m_fileName;
    vtkNew<vtkDataArraySelection> m_elementSets;
    vtkNew<vtkDataArraySelection> m_nodeSets;
    // The deck the sets were listed for, and its mesh until a grid takes it.
    Deck *m_deck;
};

#endif // EMARCDECKREADER_H

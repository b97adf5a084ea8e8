#include "app/QuiloConnectorApp.h"

int main(int argc, char** argv)
{
    return QuiloConnectorAppMain(argc, argv);
}
